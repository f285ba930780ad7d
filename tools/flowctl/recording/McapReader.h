#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPREADER_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPREADER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace flowctl {

// Reads an MCAP file front to back: the schemas, channels, metadata and
// every message of its data section, in file order, from chunks of any of
// the compressions a writer uses (zstd, lz4, none) as well as outside them.
// Each chunk's CRC is checked when it has one. A file cut short (its
// writer killed) reads up to its last whole record and says so
// (complete() false); one that is not MCAP, or whose records contradict
// themselves, is refused.
//
// Threads: one caller at a time.
class McapReader {
 public:
  using Metadata = std::vector<std::pair<std::string, std::string>>;

  struct Schema {
    std::uint16_t id = 0;
    std::string name, encoding, data;
  };
  struct Channel {
    std::uint16_t id = 0;
    std::uint16_t schemaId = 0;
    std::string topic, messageEncoding;
    Metadata metadata;
    // The value of one metadata key, "" when it has none.
    std::string meta(const std::string& key) const;
  };
  struct Message {
    std::uint16_t channelId = 0;
    std::uint32_t sequence = 0;
    std::uint64_t logTime = 0, publishTime = 0;
    std::string data;
  };

  // Reads `path` whole. Throws ToolError (usage) naming the file and what
  // is wrong with it.
  explicit McapReader(const std::string& path);

  // True when the file starts with the MCAP magic (and so is read as one).
  static bool isMcap(const std::string& path);

  const std::string& profile() const { return m_profile; }
  const std::string& library() const { return m_library; }
  const std::map<std::uint16_t, Schema>& schemas() const { return m_schemas; }
  const std::map<std::uint16_t, Channel>& channels() const { return m_channels; }
  const std::vector<std::pair<std::string, Metadata>>& metadata() const { return m_metadata; }
  const std::vector<Message>& messages() const { return m_messages; }
  bool complete() const { return m_complete; }

 private:
  // The records of `bytes` from `from` on; false once a record runs past
  // the end (a file cut short).
  bool records(const std::string& bytes, std::size_t from, bool inChunk);
  void chunk(const std::string& body, std::uint64_t at);

  std::string m_path;
  std::string m_profile, m_library;
  std::map<std::uint16_t, Schema> m_schemas;
  std::map<std::uint16_t, Channel> m_channels;
  std::vector<std::pair<std::string, Metadata>> m_metadata;
  std::vector<Message> m_messages;
  bool m_complete = false;
  bool m_dataEnded = false;
};

}  // namespace flowctl

#endif
