#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPBYTES_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPBYTES_H

#include <cstdint>
#include <string>

namespace flowctl {

// The primitive fields of MCAP records, little-endian: appended to a body
// (the writer) and taken from the front of one (the reader), where a field
// that runs past the end of the body makes the whole record unreadable
// (ok() false) instead of reading beyond it.
//
// Header-only: a handful of one-line functions both ends share.
class McapBytes {
 public:
  static constexpr char kMagic[] = "\x89MCAP0\r\n";  // 8 bytes, without the '\0'
  static constexpr std::size_t kMagicSize = 8;

  enum Opcode : std::uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kAttachment = 0x09,
    kAttachmentIndex = 0x0A,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
  };

  static void put8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  static void put16(std::string& out, std::uint16_t v) { le(out, v, 2); }
  static void put32(std::string& out, std::uint32_t v) { le(out, v, 4); }
  static void put64(std::string& out, std::uint64_t v) { le(out, v, 8); }
  // A string or bytes with a 32-bit length in front.
  static void putStr(std::string& out, const std::string& s) {
    put32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
  }

  // Reads from the front of `body` onwards.
  explicit McapBytes(const std::string& body, std::size_t from = 0) : m_body(body), m_at(from) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::string str() { return bytes(u32()); }
  std::string bytes(std::uint64_t n) {
    if (!m_ok || n > m_body.size() - m_at) {
      m_ok = false;
      return {};
    }
    std::string s = m_body.substr(m_at, n);
    m_at += n;
    return s;
  }
  // What is left of the body.
  std::string rest() { return bytes(m_body.size() - m_at); }
  std::size_t at() const { return m_at; }
  std::size_t left() const { return m_body.size() - m_at; }
  bool ok() const { return m_ok; }
  // Marks the body unreadable: a field inside a field did not fit.
  void fail() { m_ok = false; }

 private:
  static void le(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::uint64_t take(int n) {
    if (!m_ok || static_cast<std::size_t>(n) > m_body.size() - m_at) {
      m_ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_body[m_at + i])) << (8 * i);
    m_at += n;
    return v;
  }

  const std::string& m_body;
  std::size_t m_at;
  bool m_ok = true;
};

}  // namespace flowctl

#endif
