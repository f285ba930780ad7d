#ifndef TAVRIN_TOOLS_FLOWCTL_CLOSESTMATCH_H
#define TAVRIN_TOOLS_FLOWCTL_CLOSESTMATCH_H

#include <cstddef>
#include <string>
#include <vector>

namespace flowctl {

// The word a user probably meant: of `candidates`, the one fewest edits
// (a letter inserted, dropped, changed, or two neighbours swapped) away
// from `word`, when it is close enough to be a slip of the keys rather
// than another word. Used for "did you mean ...?" hints.
class ClosestMatch {
 public:
  // "" when no candidate is close: more than a third of the word's
  // letters (at least 2) would have to change.
  static std::string among(const std::string& word, const std::vector<std::string>& candidates);

  // The edits between `a` and `b` (optimal string alignment distance).
  static std::size_t distance(const std::string& a, const std::string& b);
};

}  // namespace flowctl

#endif
