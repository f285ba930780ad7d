/*
 * Counts the users of one shared feed per address: acquire() makes it on first use, and the
 * release() that brings the count to zero stops and drops it.
 */
#include "tools/flowctl/dashboard/PlotFeedPool.h"

namespace flowctl {

std::shared_ptr<PortPlotFeed> PlotFeedPool::acquire(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry& entry = m_feeds[address];
  if (!entry.feed) {
    try {
      entry.feed = std::make_shared<PortPlotFeed>(m_session, address, m_wake);
    } catch (...) {
      // The lookup above already inserted an entry; left behind, its null feed would be
      // dereferenced by end() and clear().
      m_feeds.erase(address);
      throw;
    }
  }
  ++entry.users;
  return entry.feed;
}

void PlotFeedPool::release(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_feeds.find(address);
  // After clear() the address is unknown, so a late release() does nothing.
  if (it == m_feeds.end() || --it->second.users > 0) return;
  it->second.feed->stop();
  m_feeds.erase(it);
}

void PlotFeedPool::end(const std::string& address, const std::string& note) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_feeds.find(address);
  if (it != m_feeds.end()) it->second.feed->end(note);
}

void PlotFeedPool::clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& [address, entry] : m_feeds) entry.feed->stop();
  m_feeds.clear();
}

}  // namespace flowctl
