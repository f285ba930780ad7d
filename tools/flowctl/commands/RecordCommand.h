#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl record FILE ADDR:out [ADDR:out...] [--count N] [--duration S]`:
// writes what one or more out-ports deliver to FILE, each sample with the
// time it arrived, until N samples, S seconds or Ctrl-C: JSON Lines (see
// RecordFormat), or MCAP (see McapRecording) with --format mcap or a FILE
// ending in ".mcap". Each port pushes into an in-port of the tool's own in
// batches unless told otherwise (where the port serves them; else with the
// flush subscription), so every sample is written while the tool keeps up;
// what the port drops when it falls behind is counted on standard error.
// A source that goes away ends the run with status 1; what came before is
// in the file.
class RecordCommand {
 public:
  struct Options {
    std::string file;
    std::vector<std::string> addresses;
    std::optional<std::size_t> count;
    std::optional<double> duration;      // seconds
    std::string subscription;            // "batch", "flush", "new", "periodic"; "" as the port serves
    std::string format;                  // "jsonl", "mcap"; "": by FILE's extension
    std::string compression = "zstd";    // of MCAP chunks: "zstd", "lz4", "none"
  };

  explicit RecordCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // The format a recording to `file` takes when none is given.
  static std::string formatFor(const std::string& file);

  // The in-ports that `out`'s connections lead to now, by the addresses a
  // user would give replay ("Tavrin1.rtc:in"), each once. A peer that does
  // not answer, or is not a DataInPort, is left out.
  static std::vector<std::string> inPortsFedBy(PeerDirectory& directory, const PortHandle& out);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
