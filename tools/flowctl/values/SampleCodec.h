#ifndef TAVRIN_TOOLS_FLOWCTL_SAMPLECODEC_H
#define TAVRIN_TOOLS_FLOWCTL_SAMPLECODEC_H

#include <optional>
#include <string>

#include <BasicDataType.hh>

namespace flowctl {

// How samples are written for people and pipes, and read back: whatever
// `echo` prints, `inject` accepts, so one can feed the other.
//   text  "SEC.NNNNNNNNN DATA"          (1700000000.000000007 42)
//   csv   "SEC,NSEC,DATA" after the header "sec,nsec,data"
//   json  {"tm":{"sec":SEC,"nsec":NSEC},"data":DATA}, one object per line,
//         the form of every other type; the flat {"sec":SEC,"nsec":NSEC,
//         "data":DATA} of older output is read too
// On input a sample may also be just "DATA", stamped when it is sent; a
// time may be "SEC" or "SEC.FRACTION" (a decimal fraction of a second).
class SampleCodec {
 public:
  enum class Format { Text, Csv, Json };

  struct Parsed {
    RTC::TimedLong sample;
    bool stamped;  // false: the time is to be filled in when sent
  };

  // Reads one sample. Blank lines, '#' comments and the csv header carry no
  // sample and give nullopt. Throws ToolError (usage) naming the value and
  // what is wrong with it.
  static std::optional<Parsed> parse(const std::string& text);

  static std::string format(const RTC::TimedLong& sample, Format format);

  // The line that comes before the samples, empty when the format has none.
  static std::string header(Format format);

  // "text" / "csv" / "json"; throws ToolError (usage) for anything else.
  static Format formatNamed(const std::string& name);
};

}  // namespace flowctl

#endif
