/*
 * Loads an MCAP file into memory and sorts its records into schemas, channels, metadata and
 * messages. The constructor checks the magic and starts records(), which walks the bytes; for a
 * chunk it calls chunk(), which unpacks the data and hands it back to records(), so chunked and
 * plain records fill the same members. A top-level record running past the end stops the walk
 * quietly, while contradictory content throws ToolError. A channel must come before its messages.
 */
#include "tools/flowctl/recording/McapReader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include "tools/flowctl/recording/McapBytes.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

using B = McapBytes;

// The map is one length-prefixed block of key and value strings: {"a": "b"} takes 4+1+4+1 = 10
// bytes after its own length. The block is copied to a local first because the inner reader only
// keeps a reference to it. Order and duplicate keys are kept, and a bad entry is passed on to the
// outer reader through fail().
McapReader::Metadata stringMap(B& in) {
  const std::string pairs = in.str();
  B entries(pairs);
  McapReader::Metadata out;
  while (entries.ok() && entries.left() > 0) {
    std::string key = entries.str();
    std::string value = entries.str();
    if (entries.ok()) out.emplace_back(std::move(key), std::move(value));
  }
  if (!entries.ok()) in.fail();
  return out;
}

// Larger chunks than this are taken for damage rather than allocated.
constexpr std::uint64_t kMaxChunk = std::uint64_t(1) << 32;

}  // namespace

std::string McapReader::Channel::meta(const std::string& key) const {
  // The first match wins when a key is repeated. A missing key and an empty value look the same to
  // the caller.
  for (const auto& [k, v] : metadata)
    if (k == key) return v;
  return "";
}

bool McapReader::isMcap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[B::kMagicSize];
  // A file that cannot be opened or is shorter than the magic fails the read and gives false, not
  // an exception.
  return in.read(magic, sizeof magic) && std::memcmp(magic, B::kMagic, B::kMagicSize) == 0;
}

McapReader::McapReader(const std::string& path) : m_path(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError::usage("cannot read '" + path + "': " + std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < B::kMagicSize || std::memcmp(bytes.data(), B::kMagic, B::kMagicSize) != 0)
    throw ToolError::usage(path + ": not an MCAP file (no magic at its start)");
  const bool whole = records(bytes, B::kMagicSize, false);
  // records() also returns true when the bytes stop exactly between two records, so the data end
  // record must have been seen as well.
  m_complete = whole && m_dataEnded;
}

bool McapReader::records(const std::string& bytes, std::size_t from, bool inChunk) {
  std::size_t at = from;
  while (at < bytes.size()) {
    if (!inChunk && bytes.size() - at == B::kMagicSize &&
        std::memcmp(bytes.data() + at, B::kMagic, B::kMagicSize) == 0)
      return true;  // the closing magic
    // A record starts with a one-byte opcode and an eight-byte length, 9 bytes in all.
    if (bytes.size() - at < 9) return false;
    B head(bytes, at);
    const std::uint8_t opcode = head.u8();
    const std::uint64_t length = head.u64();
    // Compared by subtraction, which the check above keeps from going below zero; adding a huge
    // 64-bit length to the position could wrap around and pass.
    if (length > bytes.size() - at - 9) {
      if (inChunk)
        throw ToolError::usage(m_path + ": a record in a chunk runs past the chunk's end");
      return false;
    }
    const std::string body = bytes.substr(at + 9, length);
    const std::uint64_t offset = at;
    at += 9 + length;
    B r(body);
    // Within a chunk this offset counts from the start of the uncompressed records, not of the
    // file.
    const std::string where = m_path + ": record at byte " + std::to_string(offset);
    switch (opcode) {
      case B::kHeader:
        m_profile = r.str();
        m_library = r.str();
        break;
      case B::kSchema: {
        Schema s;
        s.id = r.u16();
        s.name = r.str();
        s.encoding = r.str();
        s.data = r.str();
        // MCAP reserves schema id 0 for channels without a schema. A repeated id replaces the
        // earlier entry.
        if (r.ok() && s.id != 0) m_schemas[s.id] = s;
        break;
      }
      case B::kChannel: {
        Channel c;
        c.id = r.u16();
        c.schemaId = r.u16();
        c.topic = r.str();
        c.messageEncoding = r.str();
        c.metadata = stringMap(r);
        if (r.ok()) m_channels[c.id] = c;
        break;
      }
      case B::kMessage: {
        Message m;
        m.channelId = r.u16();
        m.sequence = r.u32();
        m.logTime = r.u64();
        m.publishTime = r.u64();
        // The payload has no length of its own: it is what follows the 2+4+8+8 = 22 bytes of fixed
        // fields, so a 30-byte body holds 8 bytes of data.
        m.data = r.rest();
        if (r.ok()) {
          if (m_channels.count(m.channelId) == 0)
            throw ToolError::usage(where + ": a message of channel " +
                                   std::to_string(m.channelId) + ", which no record before it names");
          m_messages.push_back(std::move(m));
        }
        break;
      }
      case B::kChunk:
        if (inChunk) throw ToolError::usage(where + ": a chunk inside a chunk");
        chunk(body, offset);
        break;
      case B::kMetadata: {
        std::string name = r.str();
        Metadata values = stringMap(r);
        if (r.ok()) m_metadata.emplace_back(std::move(name), std::move(values));
        break;
      }
      case B::kDataEnd:
        if (!inChunk) {
          m_dataEnded = true;
          return true;  // the summary repeats what the data section held
        }
        break;
      default:
        break;  // indexes, attachments, records of later versions: not needed to replay
    }
    // The getters return zero or empty after a failure and the cases store nothing then, so one
    // check here covers them. Skipped opcodes read nothing and pass.
    if (!r.ok()) throw ToolError::usage(where + " (opcode " + std::to_string(opcode) + ") is cut short");
  }
  return true;
}

void McapReader::chunk(const std::string& body, std::uint64_t at) {
  const std::string where = m_path + ": chunk at byte " + std::to_string(at);
  B r(body);
  r.u64();  // message start time
  r.u64();  // message end time
  const std::uint64_t size = r.u64();
  const std::uint32_t crc = r.u32();
  const std::string compression = r.str();
  const std::uint64_t length = r.u64();
  const std::string data = r.bytes(length);
  if (!r.ok()) throw ToolError::usage(where + " is cut short");
  // Checked before the resizes below, which allocate whatever size the file claims.
  if (size > kMaxChunk) throw ToolError::usage(where + " claims " + std::to_string(size) + " bytes");
  std::string records;
  if (compression.empty()) {
    records = data;
  } else if (compression == "zstd") {
    records.resize(size);
    const std::size_t n = ZSTD_decompress(records.data(), size, data.data(), data.size());
    // A shorter result would leave zero bytes at the end of the buffer, to be read as records.
    if (ZSTD_isError(n) || n != size)
      throw ToolError::usage(where + ": zstd data does not decompress to its size");
  } else if (compression == "lz4") {
    records.resize(size);
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
      throw ToolError::failed("lz4: no decompression context");
    // Both are in-out: capacity and input size going in, bytes written and consumed coming back.
    // The context is freed before the result is checked so that the throw does not leak it.
    std::size_t out = size, in = data.size();
    const std::size_t left = LZ4F_decompress(context, records.data(), &out, data.data(), &in, nullptr);
    LZ4F_freeDecompressionContext(context);
    if (LZ4F_isError(left) || out != size)
      throw ToolError::usage(where + ": lz4 data does not decompress to its size");
  } else {
    throw ToolError::usage(where + ": compression '" + compression + "' is not zstd, lz4 or none");
  }
  if (records.size() != size) throw ToolError::usage(where + ": its records are not its size");
  // A CRC of 0 means none was written. It covers the uncompressed bytes, so it can only be checked
  // here.
  if (crc != 0 &&
      crc32(0, reinterpret_cast<const Bytef*>(records.data()), static_cast<uInt>(records.size())) != crc)
    throw ToolError::usage(where + ": its records do not match its CRC");
  // The local string hides the method of the same name, hence "this->".
  this->records(records, 0, true);
}

}  // namespace flowctl
