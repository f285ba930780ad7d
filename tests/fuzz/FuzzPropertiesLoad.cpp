// The property-text reader: any text, any line endings, continuations and
// comments. Loading must not crash, and what it reports must agree with the
// tree it built.

#include <cstdint>
#include <sstream>
#include <string>

#include "middleware/base/Properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  RTC::Properties props;
  const std::size_t set = props.load(in);
  const auto names = props.propertyNames();
  // Every listed key has a value and is found again by its full name.
  for (const auto& key : names) {
    if (!props.hasKey(key) || props.getProperty(key).empty()) __builtin_trap();
  }
  // Each key set counts once, and a key set twice keeps one entry.
  if (names.size() > set) __builtin_trap();
  RTC::Properties copy(props);
  if (copy.toString() != props.toString()) __builtin_trap();
  return 0;
}
