/*
 * Builds an MCAP file from front to back without seeking: every byte passes through put(), which
 * keeps the offset and the running CRC32 that the indexes and checksums rely on. Messages gather
 * in m_chunk and reach the file when closeChunk() runs, be it for a full buffer, a flush, a
 * metadata record or close(). Schema and channel bodies are written at once and also kept, because
 * close() repeats them in the summary. A channel has to be added before its messages, since
 * write() looks up its sequence counter by id.
 */
#include "tools/flowctl/recording/McapWriter.h"

#include <cerrno>
#include <cstring>

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include "tools/flowctl/recording/McapBytes.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

using B = McapBytes;

// Continues the checksum from `crc`, so it can be built up over several pieces; crc32(0, Z_NULL,
// 0) gives the value to start from.
std::uint32_t crcOf(std::uint32_t crc, const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The pairs are encoded on their own first, because the byte length of the whole map has to stand
// in front of them.
std::string stringMap(const McapWriter::Metadata& entries) {
  std::string pairs;
  for (const auto& [key, value] : entries) {
    B::putStr(pairs, key);
    B::putStr(pairs, value);
  }
  std::string out;
  B::putStr(out, pairs);
  return out;
}

// One record as it stands inside a chunk or the file.
std::string record(std::uint8_t opcode, const std::string& body) {
  std::string out;
  B::put8(out, opcode);
  // The length counts the body alone, so a record takes 9 bytes more than its body: one for the
  // opcode and eight for this field.
  B::put64(out, body.size());
  out += body;
  return out;
}

// Fast levels: a recorder must keep up with its ports, and zstd's level 1
// already takes samples of JSON to a fraction of their size.
constexpr int kZstdLevel = 1;

}  // namespace

McapWriter::McapWriter(const std::string& path, const Options& options)
    : m_options(options), m_path(path) {
  // Checked before fopen(), so that a wrong option does not truncate a file already at this path.
  if (m_options.compression != "zstd" && m_options.compression != "lz4" &&
      !m_options.compression.empty())
    throw ToolError::usage("compression '" + m_options.compression +
                           "' is not one of zstd, lz4, none");
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr)
    throw ToolError::usage("cannot write '" + path + "': " + std::strerror(errno));
  // Started ahead of the magic, so the checksum in the data end record counts from the file's
  // first byte.
  m_crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  put(std::string(B::kMagic, B::kMagicSize));
  std::string header;
  B::putStr(header, m_options.profile);
  B::putStr(header, m_options.library);
  emit(B::kHeader, header);
}

// Finishes a file that was left open. A ToolError stops here because a destructor must not throw.
McapWriter::~McapWriter() {
  if (m_closed) return;
  try {
    close();
  } catch (const ToolError&) {
    // The caller that wanted to know called close() itself.
  }
}

// A short write just sets m_failed; offset and CRC advance as if it had worked, and close()
// reports the failure.
void McapWriter::put(const std::string& bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) m_failed = true;
  m_crc = crcOf(m_crc, bytes);
  m_offset += bytes.size();
}

std::uint64_t McapWriter::emit(std::uint8_t opcode, const std::string& body) {
  // Taken before the write, so callers can index the record; m_offset minus this value is then its
  // whole length, opcode and length field included.
  const std::uint64_t at = m_offset;
  put(record(opcode, body));
  return at;
}

std::uint16_t McapWriter::addSchema(const std::string& name, const std::string& encoding,
                                    const std::string& data) {
  const auto id = static_cast<std::uint16_t>(m_schemaBodies.size() + 1);
  std::string body;
  B::put16(body, id);
  B::putStr(body, name);
  B::putStr(body, encoding);
  B::putStr(body, data);
  m_schemaBodies.push_back(body);
  // Goes straight to the file, so it lies ahead of any messages still waiting in the open chunk.
  emit(B::kSchema, body);
  return id;
}

std::uint16_t McapWriter::addChannel(std::uint16_t schemaId, const std::string& topic,
                                     const std::string& messageEncoding,
                                     const Metadata& metadata) {
  const auto id = static_cast<std::uint16_t>(m_channelBodies.size() + 1);
  std::string body;
  B::put16(body, id);
  B::put16(body, schemaId);
  B::putStr(body, topic);
  B::putStr(body, messageEncoding);
  body += stringMap(metadata);
  m_channelBodies.push_back(body);
  // Has to grow in step with the channel ids, as write() indexes it by id-1. The zero count below
  // makes a channel that never gets a message still appear in the statistics.
  m_sequence.push_back(0);
  m_channelCounts[id] = 0;
  emit(B::kChannel, body);
  return id;
}

void McapWriter::addMetadata(const std::string& name, const Metadata& metadata) {
  // Outside any chunk, so the chunk under way goes first.
  closeChunk();
  std::string body;
  B::putStr(body, name);
  body += stringMap(metadata);
  const std::uint64_t at = emit(B::kMetadata, body);
  m_metadataIndexes.push_back({at, m_offset - at, name});
}

void McapWriter::write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
                       const std::string& data) {
  std::string body;
  // 22 is the fixed part of a message: 2 bytes of channel id, 4 of sequence and 8 for each of the
  // two times.
  body.reserve(22 + data.size());
  B::put16(body, channelId);
  // Channel 1 uses slot 0. An id that was not added makes at() throw std::out_of_range before the
  // chunk is touched.
  B::put32(body, m_sequence.at(channelId - 1)++);
  B::put64(body, logTime);
  B::put64(body, publishTime);
  body += data;
  // The offset is read before the record is appended, so it points at the message's opcode. A
  // first message with 10 bytes of data takes 9 + 22 + 10 = 41 bytes, and the second one is
  // indexed at 41.
  m_chunk.index[channelId].emplace_back(logTime, m_chunk.records.size());
  m_chunk.records += record(B::kMessage, body);
  // The bounds start at UINT64_MAX and 0, so the first message sets both, and log times need not
  // arrive in order.
  m_chunk.start = std::min(m_chunk.start, logTime);
  m_chunk.end = std::max(m_chunk.end, logTime);
  m_start = std::min(m_start, logTime);
  m_end = std::max(m_end, logTime);
  ++m_channelCounts[channelId];
  ++m_messageCount;
  // Tested after appending, so a message is never split over two chunks; a chunkSize of 0 gives
  // each message its own.
  if (m_chunk.records.size() >= m_options.chunkSize) closeChunk();
}

std::string McapWriter::compress(const std::string& records) const {
  if (m_options.compression == "zstd") {
    // Sized for the worst case, then cut down to what was really produced.
    std::string out(ZSTD_compressBound(records.size()), '\0');
    const std::size_t n =
        ZSTD_compress(out.data(), out.size(), records.data(), records.size(), kZstdLevel);
    if (ZSTD_isError(n))
      throw ToolError::failed(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
  }
  if (m_options.compression == "lz4") {
    LZ4F_preferences_t preferences;
    std::memset(&preferences, 0, sizeof preferences);
    // Records the uncompressed size in the LZ4 frame header; the zeroed fields select the
    // library's defaults.
    preferences.frameInfo.contentSize = records.size();
    std::string out(LZ4F_compressFrameBound(records.size(), &preferences), '\0');
    const std::size_t n =
        LZ4F_compressFrame(out.data(), out.size(), records.data(), records.size(), &preferences);
    if (LZ4F_isError(n)) throw ToolError::failed(std::string("lz4: ") + LZ4F_getErrorName(n));
    out.resize(n);
    return out;
  }
  return records;
}

void McapWriter::closeChunk() {
  // With nothing buffered no chunk is written, so callers need not check first.
  if (m_chunk.records.empty()) return;
  const std::string compressed = compress(m_chunk.records);
  std::string body;
  B::put64(body, m_chunk.start);
  B::put64(body, m_chunk.end);
  B::put64(body, m_chunk.records.size());
  // Covers the records before compression and starts afresh, apart from the file's running m_crc.
  B::put32(body, crcOf(static_cast<std::uint32_t>(crc32(0, Z_NULL, 0)), m_chunk.records));
  B::putStr(body, m_options.compression);
  B::put64(body, compressed.size());
  body += compressed;
  ChunkIndex index;
  index.start = m_chunk.start;
  index.end = m_chunk.end;
  index.offset = emit(B::kChunk, body);
  index.length = m_offset - index.offset;
  index.compression = m_options.compression;
  index.compressedSize = compressed.size();
  index.uncompressedSize = m_chunk.records.size();
  const std::uint64_t indexesStart = m_offset;
  for (const auto& [channel, entries] : m_chunk.index) {
    std::string list;
    for (const auto& [time, offset] : entries) {
      B::put64(list, time);
      B::put64(list, offset);
    }
    std::string indexBody;
    B::put16(indexBody, channel);
    B::putStr(indexBody, list);
    index.messageIndexOffsets[channel] = emit(B::kMessageIndex, indexBody);
  }
  // The message indexes lie back to back after the chunk, so the start of the first and this
  // length span them all.
  index.messageIndexLength = m_offset - indexesStart;
  m_chunkIndexes.push_back(std::move(index));
  // Resets records, index and time bounds together; m_start and m_end go on covering the whole
  // file.
  m_chunk = Chunk();
}

void McapWriter::flush() {
  closeChunk();
  if (std::fflush(m_file) != 0) m_failed = true;
}

void McapWriter::close() {
  if (m_closed) return;
  // Set before any work, so that the destructor does not run a close() that threw a second time.
  m_closed = true;
  closeChunk();

  std::string dataEnd;
  // m_crc is read before this record is written, so the checksum leaves out the data end record
  // itself.
  B::put32(dataEnd, m_crc);
  emit(B::kDataEnd, dataEnd);

  // The summary: each group of records of one opcode, then where each
  // group lies, then the footer.
  const std::uint64_t summaryStart = m_offset;
  // Restarted here so that the footer's checksum begins with the summary.
  m_crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  struct Group {
    std::uint8_t opcode;
    std::uint64_t start, length;
  };
  std::vector<Group> groups;
  auto group = [&](std::uint8_t opcode, const std::vector<std::string>& bodies) {
    // An empty group gets no summary offset record either.
    if (bodies.empty()) return;
    const std::uint64_t start = m_offset;
    for (const std::string& body : bodies) emit(opcode, body);
    groups.push_back({opcode, start, m_offset - start});
  };
  group(B::kSchema, m_schemaBodies);
  group(B::kChannel, m_channelBodies);

  std::string statistics;
  B::put64(statistics, m_messageCount);
  B::put16(statistics, static_cast<std::uint16_t>(m_schemaBodies.size()));
  B::put32(statistics, static_cast<std::uint32_t>(m_channelBodies.size()));
  B::put32(statistics, 0);  // attachments
  B::put32(statistics, static_cast<std::uint32_t>(m_metadataIndexes.size()));
  B::put32(statistics, static_cast<std::uint32_t>(m_chunkIndexes.size()));
  // Without messages m_start would still be UINT64_MAX, so both times are written as 0.
  B::put64(statistics, m_messageCount ? m_start : 0);
  B::put64(statistics, m_messageCount ? m_end : 0);
  std::string counts;
  for (const auto& [channel, count] : m_channelCounts) {
    B::put16(counts, channel);
    B::put64(counts, count);
  }
  B::putStr(statistics, counts);
  group(B::kStatistics, {statistics});

  std::vector<std::string> chunkIndexes;
  for (const ChunkIndex& c : m_chunkIndexes) {
    std::string body;
    B::put64(body, c.start);
    B::put64(body, c.end);
    B::put64(body, c.offset);
    B::put64(body, c.length);
    std::string offsets;
    for (const auto& [channel, offset] : c.messageIndexOffsets) {
      B::put16(offsets, channel);
      B::put64(offsets, offset);
    }
    B::putStr(body, offsets);
    B::put64(body, c.messageIndexLength);
    B::putStr(body, c.compression);
    B::put64(body, c.compressedSize);
    B::put64(body, c.uncompressedSize);
    chunkIndexes.push_back(body);
  }
  group(B::kChunkIndex, chunkIndexes);

  std::vector<std::string> metadataIndexes;
  for (const MetadataIndex& m : m_metadataIndexes) {
    std::string body;
    B::put64(body, m.offset);
    B::put64(body, m.length);
    B::putStr(body, m.name);
    metadataIndexes.push_back(body);
  }
  group(B::kMetadataIndex, metadataIndexes);

  const std::uint64_t summaryOffsetStart = m_offset;
  for (const Group& g : groups) {
    std::string body;
    B::put8(body, g.opcode);
    B::put64(body, g.start);
    B::put64(body, g.length);
    emit(B::kSummaryOffset, body);
  }

  // The footer's CRC covers the summary up to and including its own
  // first two fields.
  std::string footer;
  B::put8(footer, B::kFooter);
  // The footer is assembled by hand, not through emit(), because the CRC inside it also covers its
  // own opcode and length. The length is two 64-bit offsets and the 32-bit CRC, 20 bytes.
  B::put64(footer, 8 + 8 + 4);
  B::put64(footer, summaryStart);
  B::put64(footer, summaryOffsetStart);
  const std::uint32_t summaryCrc = crcOf(m_crc, footer);
  B::put32(footer, summaryCrc);
  put(footer);
  put(std::string(B::kMagic, B::kMagicSize));

  // fclose() writes out what stdio still holds, so a full disk may show only now; m_failed is
  // therefore judged afterwards.
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  if (m_failed) throw ToolError::failed("cannot write '" + m_path + "' whole");
}

}  // namespace flowctl
