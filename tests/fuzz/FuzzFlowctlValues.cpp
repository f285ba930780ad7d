// The values flowctl reads from its command line and its input: addresses
// of components and ports, and samples in each of its formats. Reading
// either gives a value or a ToolError with the usage status, and a sample
// read back from what flowctl writes for it is the same sample.

#include <cstdint>
#include <string>

#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/values/SampleCodec.h"
#include "tools/flowctl/ToolError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const flowctl::Address address = flowctl::Address::parse(text);
    if (address.object().empty()) __builtin_trap();
    (void)address.label();
    (void)address.objectLabel();
  } catch (const flowctl::ToolError& e) {
    if (e.status() != flowctl::ToolError::kUsage) __builtin_trap();
  }

  std::optional<flowctl::SampleCodec::Parsed> parsed;
  try {
    parsed = flowctl::SampleCodec::parse(text);
  } catch (const flowctl::ToolError& e) {
    if (e.status() != flowctl::ToolError::kUsage) __builtin_trap();
    return 0;
  }
  if (!parsed || !parsed->stamped) return 0;
  using Format = flowctl::SampleCodec::Format;
  for (Format f : {Format::Text, Format::Csv, Format::Json}) {
    const std::string line = flowctl::SampleCodec::format(parsed->sample, f);
    const auto again = flowctl::SampleCodec::parse(line);
    if (!again || !again->stamped) __builtin_trap();
    const RTC::TimedLong& a = parsed->sample;
    const RTC::TimedLong& b = again->sample;
    if (a.tm.sec != b.tm.sec || a.tm.nsec != b.tm.nsec || a.data != b.data) __builtin_trap();
  }
  return 0;
}
