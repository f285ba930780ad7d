#ifndef TAVRIN_MIDDLEWARE_OUTPORTBASE_H
#define TAVRIN_MIDDLEWARE_OUTPORTBASE_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "middleware/connection/PublisherBase.h"

namespace RTC {

// Untyped base of an output port: its name and the publishers that deliver
// each new sample to the port's subscribers.
//
// Threads: notify() runs on whichever thread writes into the port, any
// number of them at once; attach() and detach() run on the threads that
// make and end connections. notify() works on a snapshot of the publisher
// list and holds no lock while publishers run, so a publisher may block (a
// remote call) without holding up attach, detach or other writers. Inside
// a WriteBatch the snapshot is taken once and kept by the batch for as long
// as the list does not change, so a batch's writes do not each take the
// lock.
class OutPortBase {
 public:
  explicit OutPortBase(const char* name);
  virtual ~OutPortBase();

  OutPortBase(const OutPortBase&) = delete;
  OutPortBase& operator=(const OutPortBase&) = delete;

  const char* name() const { return m_name.c_str(); }

  // Hands the newest sample to every attached publisher.
  void notify();

  // A publisher attached here gets update() on every later notify() until it
  // is detached. detach() returns the publisher it removed (null when it was
  // not attached); a notify() that took its snapshot before the detach may
  // still be running it, which the shared ownership keeps safe.
  void attach(std::shared_ptr<PublisherBase> publisher);
  std::shared_ptr<PublisherBase> detach(const PublisherBase* publisher);

  std::size_t publisherCount() const;

  // Waits until every sample written before the call has been answered by
  // every subscriber or counted as lost on its connection, for at most
  // `timeout`; false when the time-out came first. From any thread, also
  // while others write.
  bool flush(std::chrono::milliseconds timeout);

 private:
  using PublisherList = std::vector<std::shared_ptr<PublisherBase>>;

  // The list and, in `version`, its version.
  std::shared_ptr<const PublisherList> snapshot(std::uint64_t& version) const;
  // Under m_mutex: a new list, with a version no list of any port had.
  void replace(std::shared_ptr<const PublisherList> next);

  std::string m_name;
  mutable std::mutex m_mutex;  // guards m_publishers (the pointer, not the list)
  std::shared_ptr<const PublisherList> m_publishers;
  // Version of *m_publishers, readable without the lock.
  std::atomic<std::uint64_t> m_version{0};
  // Size of *m_publishers, readable without the lock: a port nobody
  // subscribes to pays one atomic load per write.
  std::atomic<std::size_t> m_count{0};
};

}  // namespace RTC

#endif
