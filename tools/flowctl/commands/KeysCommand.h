#ifndef TAVRIN_TOOLS_FLOWCTL_KEYSCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_KEYSCOMMAND_H

#include <string>

namespace flowctl {

// `flowctl keys init DIR`, `flowctl keys issue DIR NAME --allow LIST` and
// `flowctl keys list DIR`:
// makes a keystore (a certificate authority) and identities signed by it,
// each carrying its permissions in its certificate (see RTC::Keystore and
// RTC::Permissions). Local files only; no ORB is involved.
class KeysCommand {
 public:
  enum class Action { Init, Issue, List };

  struct Options {
    Action action = Action::Init;
    std::string dir;
    std::string name;
    std::string allow;
    int days = 0;          // 0: the default of the action
    bool expired = false;  // test-only: a certificate that expired yesterday
  };

  explicit KeysCommand(const Options& options) : m_options(options) {}

  int run();

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
