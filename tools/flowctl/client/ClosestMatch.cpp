/*
 * Finds the candidate nearest to a word by filling an edit-distance table row by row and keeping
 * the smallest distance within a limit.
 */
#include "tools/flowctl/client/ClosestMatch.h"

#include <algorithm>

namespace flowctl {

std::size_t ClosestMatch::distance(const std::string& a, const std::string& b) {
  // Three rows of the table: the one before the last for a swap of two
  // neighbouring letters.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Turning an empty prefix into j letters takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      // A swap costs one edit: "ab" to "ba" gives 1 here, where changes alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    // After both swaps, row holds the oldest line, which the next pass overwrites.
    std::swap(last, row);
  }
  return last[b.size()];
}

std::string ClosestMatch::among(const std::string& word, const std::vector<std::string>& candidates) {
  const std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
  std::string best;
  // One above the limit, so a distance equal to it still counts: 12 letters allow 4 edits. Ties
  // keep the earlier candidate.
  std::size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == word) continue;
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

}  // namespace flowctl
