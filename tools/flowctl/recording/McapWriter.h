#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPWRITER_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPWRITER_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace flowctl {

// Writes an MCAP file (format version 0, magic "\x89MCAP0\r\n"): the header,
// schema and channel records in the data section as they are added, the
// messages in chunks (zstd, lz4 or uncompressed, each closed at about
// `chunkSize` bytes of records) each followed by its message indexes, then
// at close() the data end, a summary (schemas, channels, statistics, chunk
// and metadata indexes), its summary offsets and the footer, with the CRC32
// of every chunk, of the data section and of the summary filled in. So a
// reader can seek by time through the chunk indexes without reading the
// messages, and a file cut short (the writer killed) still reads from the
// front up to its last whole chunk.
//
// Threads: one caller at a time.
class McapWriter {
 public:
  using Metadata = std::vector<std::pair<std::string, std::string>>;

  struct Options {
    std::string compression = "zstd";  // "zstd", "lz4" or "" (none)
    std::size_t chunkSize = 1 << 20;   // bytes of records before a chunk is closed
    std::string profile;               // the header's profile, "" for none
    std::string library;               // the header's library: who wrote the file
  };

  // Creates (truncates) `path` and writes the magic and the header. Throws
  // ToolError (usage) when the file cannot be written or the compression
  // is not one of those above.
  McapWriter(const std::string& path, const Options& options);
  ~McapWriter();

  McapWriter(const McapWriter&) = delete;
  McapWriter& operator=(const McapWriter&) = delete;

  // Ids from 1 up; schema id 0 means "no schema".
  std::uint16_t addSchema(const std::string& name, const std::string& encoding,
                          const std::string& data);
  std::uint16_t addChannel(std::uint16_t schemaId, const std::string& topic,
                           const std::string& messageEncoding, const Metadata& metadata);
  // A metadata record of the data section, indexed in the summary.
  void addMetadata(const std::string& name, const Metadata& metadata);

  // One message; times in nanoseconds since the epoch. The channel's
  // sequence number counts up from 0.
  void write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
             const std::string& data);

  // Closes the open chunk, if any, and hands the file to the system, so
  // that what was taken so far is readable should the process be killed.
  void flush();

  // Writes everything after the last message and closes the file; once.
  // Throws ToolError (failed) when the file could not be written whole.
  void close();

  std::uint64_t messageCount() const { return m_messageCount; }

 private:
  struct Chunk {
    std::string records;
    std::uint64_t start = UINT64_MAX;
    std::uint64_t end = 0;
    // per channel: (log time, offset of the message in `records`)
    std::map<std::uint16_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> index;
  };
  struct ChunkIndex {
    std::uint64_t start, end, offset, length;
    std::map<std::uint16_t, std::uint64_t> messageIndexOffsets;
    std::uint64_t messageIndexLength;
    std::string compression;
    std::uint64_t compressedSize, uncompressedSize;
  };
  struct MetadataIndex {
    std::uint64_t offset, length;
    std::string name;
  };

  void closeChunk();
  std::string compress(const std::string& records) const;
  // Writes one record (opcode, length, body) to the file; returns its offset.
  std::uint64_t emit(std::uint8_t opcode, const std::string& body);
  void put(const std::string& bytes);

  Options m_options;
  std::string m_path;
  std::FILE* m_file = nullptr;
  bool m_closed = false;
  bool m_failed = false;
  std::uint64_t m_offset = 0;
  std::uint32_t m_crc = 0;  // running CRC32 of what was written since the last reset

  std::vector<std::string> m_schemaBodies;   // index id-1
  std::vector<std::string> m_channelBodies;  // index id-1
  std::vector<std::uint32_t> m_sequence;     // index id-1
  std::map<std::uint16_t, std::uint64_t> m_channelCounts;
  std::uint64_t m_messageCount = 0;
  std::uint64_t m_start = UINT64_MAX;
  std::uint64_t m_end = 0;
  Chunk m_chunk;
  std::vector<ChunkIndex> m_chunkIndexes;
  std::vector<MetadataIndex> m_metadataIndexes;
};

}  // namespace flowctl

#endif
