#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDCONTROL_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDCONTROL_H

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/flowctl/dashboard/DashboardRecorder.h"
#include "tools/flowctl/dashboard/DashboardScope.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// What the page's buttons ask, done by the same commands the command line
// runs, so that each refusal and its reason are the ones `flowctl` gives:
//   {"action":"activate"|"deactivate"|"reset","component":ADDR}
//   {"action":"connect","from":ADDR:PORT,"to":ADDR:PORT,
//    "subscription":"flush"|"new"|"periodic","flow":"push"|"pull","rate":HZ}
//   {"action":"disconnect","port":ADDR:PORT,"peer":ID|ADDR:PORT}
//   {"action":"param_set","component":ADDR,"name":NAME,"value":TEXT}
//   {"action":"record","ports":[ADDR:PORT...]}   every out-port shown when
//                                                 "ports" is left out
//   {"action":"record-stop"}
// The answer: {"ok":bool,"status":EXIT_STATUS,"message":LINE} where
// LINE is what the command printed, or the one line it failed with.
// Every component and port named must be one the newest snapshot shows
// (DashboardScope), as the page names it; anything else is refused
// before a call leaves the tool.
//
// Threads: any; the session's lock is held for the whole command.
class DashboardControl {
 public:
  DashboardControl(Session& session, std::mutex& sessionLock, const DashboardScope& scope,
                   DashboardRecorder& recorder)
      : m_session(session), m_lock(sessionLock), m_scope(scope), m_recorder(recorder) {}

  nlohmann::json run(const nlohmann::json& request);

 private:
  int dispatch(const nlohmann::json& request);
  std::string shownComponent(const nlohmann::json& request, const char* name) const;
  std::string shownPort(const nlohmann::json& request, const char* name) const;

  Session& m_session;
  std::mutex& m_lock;
  const DashboardScope& m_scope;
  DashboardRecorder& m_recorder;
};

}  // namespace flowctl

#endif
