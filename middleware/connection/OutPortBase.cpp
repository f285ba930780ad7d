#include "middleware/connection/OutPortBase.h"

#include <algorithm>

#include "middleware/trace/WriteBatch.h"

namespace RTC {

namespace {
// Versions are unique across ports, so a version kept for one port can
// never be taken for another's that happens to live at the same address.
std::atomic<std::uint64_t> g_lastVersion{0};
}  // namespace

OutPortBase::OutPortBase(const char* name)
    : m_name(name != nullptr ? name : ""), m_publishers(std::make_shared<const PublisherList>()) {
  m_version.store(g_lastVersion.fetch_add(1) + 1, std::memory_order_relaxed);
}

OutPortBase::~OutPortBase() = default;

std::shared_ptr<const OutPortBase::PublisherList> OutPortBase::snapshot(
    std::uint64_t& version) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  version = m_version.load(std::memory_order_relaxed);
  return m_publishers;
}

void OutPortBase::replace(std::shared_ptr<const PublisherList> next) {
  m_count.store(next->size(), std::memory_order_release);
  m_publishers = std::move(next);
  m_version.store(g_lastVersion.fetch_add(1) + 1, std::memory_order_release);
}

void OutPortBase::notify() {
  if (m_count.load(std::memory_order_acquire) == 0) return;
  std::uint64_t version = 0;
  WriteBatch* batch = WriteBatch::current();
  if (batch == nullptr) {
    const std::shared_ptr<const PublisherList> publishers = snapshot(version);
    for (const auto& publisher : *publishers) publisher->update();
    return;
  }
  // The batch keeps the list alive until it closes, also when a subscriber
  // writes into this port again and the list has changed meanwhile.
  const auto* publishers = static_cast<const PublisherList*>(
      batch->kept(this, m_version.load(std::memory_order_acquire)));
  if (publishers == nullptr) {
    std::shared_ptr<const PublisherList> taken = snapshot(version);
    publishers = taken.get();
    batch->keep(this, version, std::move(taken));
  }
  for (const auto& publisher : *publishers) publisher->update();
}

void OutPortBase::attach(std::shared_ptr<PublisherBase> publisher) {
  if (!publisher) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto next = std::make_shared<PublisherList>(*m_publishers);
  next->push_back(std::move(publisher));
  replace(std::move(next));
}

std::shared_ptr<PublisherBase> OutPortBase::detach(const PublisherBase* publisher) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto next = std::make_shared<PublisherList>(*m_publishers);
  auto it = std::find_if(next->begin(), next->end(),
                         [publisher](const auto& p) { return p.get() == publisher; });
  if (it == next->end()) return nullptr;
  std::shared_ptr<PublisherBase> removed = *it;
  next->erase(it);
  replace(std::move(next));
  return removed;
}

bool OutPortBase::flush(std::chrono::milliseconds timeout) {
  const PublisherBase::Clock::time_point deadline = PublisherBase::Clock::now() + timeout;
  std::uint64_t version = 0;
  const std::shared_ptr<const PublisherList> publishers = snapshot(version);
  bool settled = true;
  // Every subscriber gets the whole time-out's rest: one that hangs does not
  // keep the others from being waited for.
  for (const auto& publisher : *publishers) settled = publisher->flush(deadline) && settled;
  return settled;
}

std::size_t OutPortBase::publisherCount() const {
  std::uint64_t version = 0;
  return snapshot(version)->size();
}

}  // namespace RTC
