#ifndef TAVRIN_TOOLS_FLOWCTL_PLOTFEEDPOOL_H
#define TAVRIN_TOOLS_FLOWCTL_PLOTFEEDPOOL_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/flowctl/dashboard/PortPlotFeed.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// The plot feeds the open pages watch: one connection per port however
// many pages plot it, ended when the last of them goes.
//
// Threads: any; every call takes the session's lock, which also guards
// the feeds.
class PlotFeedPool {
 public:
  PlotFeedPool(Session& session, std::mutex& sessionLock)
      : m_session(session), m_lock(sessionLock) {}

  // Every feed's stream gets `wake` (EventStream::setWake); call before
  // the first acquire().
  void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

  // The feed of the out-port at `address`, made when none is open.
  // Throws ToolError.
  std::shared_ptr<PortPlotFeed> acquire(const std::string& address);

  // One page less watches `address`.
  void release(const std::string& address);

  // Ends the feed of `address`, if one is open, with `note` for its pages
  // (its component is gone); they release it as they see it end.
  void end(const std::string& address, const std::string& note);

  // Ends every feed (the dashboard is stopping).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<PortPlotFeed> feed;
    int users = 0;
  };

  Session& m_session;
  std::mutex& m_lock;
  std::map<std::string, Entry> m_feeds;
  std::function<void()> m_wake;
};

}  // namespace flowctl

#endif
