#ifndef TAVRIN_TOOLS_PYTHON_SAMPLETYPES_H
#define TAVRIN_TOOLS_PYTHON_SAMPLETYPES_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/python/SampleType.h"
#include "tools/python/ValueCodec.h"

namespace tavrin::python {

// The sample types Python ports can carry, by name: the kit's own
// (TimedLong, TimedDouble, TimedString, TimedDoubleSeq, TimedPose2D) and
// those a user's type extension adds. A type is found by its short name
// ("TimedDouble"), its scoped name ("RTC::TimedDouble") or its repository
// id ("IDL:RTC/TimedDouble:1.0").
//
// Threads: with the interpreter lock held.
class SampleTypes {
 public:
  struct Entry {
    std::shared_ptr<const SampleType> type;
    std::shared_ptr<const ValueCodec> codec;
  };

  static SampleTypes& instance();

  // Adds `type` (kept for the process's life). Throws std::invalid_argument
  // when the type cannot be carried, or another type has its name.
  void add(std::shared_ptr<const SampleType> type);

  // Throws std::invalid_argument naming the known types for an unknown name.
  const Entry& find(const std::string& name) const;

  // The scoped names of the types, in the order they were added.
  std::vector<std::string> names() const;

 private:
  std::vector<Entry> m_entries;
  std::map<std::string, std::size_t> m_byName;
};

}  // namespace tavrin::python

#endif
