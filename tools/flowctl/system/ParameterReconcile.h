#ifndef TAVRIN_TOOLS_FLOWCTL_PARAMETERRECONCILE_H
#define TAVRIN_TOOLS_FLOWCTL_PARAMETERRECONCILE_H

#include <set>
#include <string>

#include "tools/flowctl/client/Session.h"
#include "tools/flowctl/system/SystemFile.h"

namespace flowctl {

// The parameters part of `flowctl apply`: each value a system file gives a
// component ("components: NAME: params:") is set where the component holds
// another value ("set Doubler0.rtc gain 4"), kept where it holds the same
// one as it takes effect ("keep Doubler0.rtc gain 4", 4 and 4.0 being the
// same double). One line each on standard output, in file order.
//
// A parameter the component does not have or a value not of its type is
// the file's fault: one line with file, line and column, status 2. A value
// the component refuses, or a component that cannot be reached: status 1.
// Under --watch a failure that lasts is said once.
class ParameterReconcile {
 public:
  ParameterReconcile(Session& session, const SystemFile& file, bool quiet, bool dryRun,
                     const std::set<std::string>& lastFailures)
      : m_session(session), m_file(file), m_quiet(quiet), m_dryRun(dryRun),
        m_lastFailures(lastFailures) {}

  // 0 when everything is as the file says, else the worse status.
  int run();
  std::set<std::string> takeFailures() { return std::move(m_failures); }

 private:
  void fail(int status, const std::string& message);
  void component(const SystemFile::ComponentSettings& settings);

  Session& m_session;
  const SystemFile& m_file;
  const bool m_quiet;
  const bool m_dryRun;
  const std::set<std::string>& m_lastFailures;
  std::set<std::string> m_failures;
  int m_status = 0;
};

}  // namespace flowctl

#endif
