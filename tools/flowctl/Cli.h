#ifndef TAVRIN_TOOLS_FLOWCTL_CLI_H
#define TAVRIN_TOOLS_FLOWCTL_CLI_H

namespace flowctl {

// The command line of flowctl: parses it, runs the chosen command, and
// turns every failure into one line on standard error ("flowctl: ...") and
// an exit status: 0 done, 1 failed (refused, not found, no answer), 2 bad
// usage. Nothing escapes as an exception.
class Cli {
 public:
  static int run(int argc, char** argv);
};

}  // namespace flowctl

#endif
