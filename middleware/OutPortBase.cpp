/*
 * Keeps an output port's publishers in a shared list that is never edited in place: attach() and
 * detach() swap in a changed copy under the mutex. notify() walks its own snapshot unlocked, so a
 * slow update() holds up no change to the list. A publisher detached during such a walk can
 * therefore still get an update().
 */
#include "middleware/OutPortBase.h"

#include <algorithm>

namespace RTC {

OutPortBase::OutPortBase(const char* name)
    : m_name(name != nullptr ? name : ""), m_publishers(std::make_shared<const PublisherList>()) {}

OutPortBase::~OutPortBase() = default;

std::shared_ptr<const OutPortBase::PublisherList> OutPortBase::snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_publishers;
}

void OutPortBase::notify() {
  if (m_count.load(std::memory_order_acquire) == 0) return;
  const std::shared_ptr<const PublisherList> publishers = snapshot();
  for (const auto& publisher : *publishers) publisher->update();
}

void OutPortBase::attach(std::shared_ptr<PublisherBase> publisher) {
  if (!publisher) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto next = std::make_shared<PublisherList>(*m_publishers);
  next->push_back(std::move(publisher));
  // Stored before the list is swapped, but still under the mutex: a notify() that sees the new
  // count waits in snapshot() for the matching list.
  m_count.store(next->size(), std::memory_order_release);
  m_publishers = std::move(next);
}

std::shared_ptr<PublisherBase> OutPortBase::detach(const PublisherBase* publisher) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto next = std::make_shared<PublisherList>(*m_publishers);
  auto it = std::find_if(next->begin(), next->end(),
                         [publisher](const auto& p) { return p.get() == publisher; });
  if (it == next->end()) return nullptr;
  std::shared_ptr<PublisherBase> removed = *it;
  next->erase(it);
  m_count.store(next->size(), std::memory_order_release);
  m_publishers = std::move(next);
  return removed;
}

std::size_t OutPortBase::publisherCount() const { return snapshot()->size(); }

}  // namespace RTC
