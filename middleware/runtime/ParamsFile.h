#ifndef TAVRIN_MIDDLEWARE_RUNTIME_PARAMSFILE_H
#define TAVRIN_MIDDLEWARE_RUNTIME_PARAMSFILE_H

#include "middleware/base/InternalHeader.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RTC {

class ParameterSet;

// A --params-file: a YAML map of parameter names to values.
//
//   gain: 4
//   filter:            # nested maps spell dotted names: filter.alpha
//     alpha: 0.5
//   offsets: [1, 2.5]
//
// A top-level key that a component claimed as a section of its own
// (ParameterSet::addSection) goes to it whole. Read once, applied to each
// component as it is created; in a host of several components the file's
// top level is keyed by instance name, each holding such a map.
class ParamsFile {
 public:
  // Throws std::runtime_error with one line ("FILE: line N: ...") when the
  // file cannot be read or is no map.
  explicit ParamsFile(const std::string& path);
  ~ParamsFile();

  const std::string& path() const { return m_path; }

  // Sets what the file holds for one component (`instanceKey` "" takes the
  // whole file, else the map under that key) and hands the claimed sections
  // over. Returns "" or the one line that says what was refused
  // ("FILE: line 3: gain takes a double, not 'abc'").
  std::string applyTo(ParameterSet& parameters, const std::string& owner,
                      const std::string& instanceKey) const;

  // The top-level keys with their lines.
  std::vector<std::pair<std::string, int>> topKeys() const;

 private:
  struct Tree;
  std::string m_path;
  std::unique_ptr<Tree> m_tree;
};

}  // namespace RTC

#endif
