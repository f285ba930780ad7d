#ifndef TAVRIN_TOOLS_FLOWCTL_BWCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_BWCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl bw ADDR:out [--window N] [--reports N] [--format text|json]`:
// the bytes per second an out-port delivers, once a second. Each sample's
// size is that of its Any in CDR, TypeCode and value, as a put() carries
// it; the rate is the bytes of the last N samples over the time between
// the arrival before them and the last, on the tool's monotonic clock,
// reported with the mean, min and max sample size.
class BwCommand {
 public:
  struct Options {
    std::string address;
    std::size_t window = 100;            // samples the figures are taken over
    std::optional<std::size_t> reports;  // stop after this many; none: until Ctrl-C
    std::string format = "text";         // "text" or "json"
    std::string subscription;  // "batch", "flush", "new", "periodic"; "" as the port serves
  };

  explicit BwCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // "512 B/s", "1.50 KB/s", "2.00 MB/s" (1 KB = 1024 B).
  static std::string rateText(double bytesPerSecond);

  // The size in bytes of `sample` as CDR: its TypeCode and its value.
  static std::size_t encodedSize(const CORBA::Any& sample);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
