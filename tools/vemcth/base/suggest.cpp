/*
 * Finds the known name nearest to a mistyped one in two passes over the list. The first keeps the
 * smallest edit distance, case ignored; only when no name is near enough does the second look for
 * a single name that begins the word or is begun by it.
 */
#include "base/suggest.h"

#include <ctype.h>

#include <algorithm>

namespace {

char Fold(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance, ignoring case.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Suggest(const std::string& word, const std::vector<std::string>& known) {
  const size_t kLongest = 256;  // names longer than a situation record holds are not compared
  if (word.size() > kLongest) return "";
  // Allows one edit up to four characters, else two: HSOT reaches HOST by one swap.
  size_t allowed = word.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = allowed + 1;
  for (const std::string& name : known) {
    if (name.size() > kLongest) continue;
    size_t distance = Distance(word, name);
    // Strictly less, so the first of several equally close names wins.
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  if (!best.empty() || word.size() < 3) return best;
  auto begins = [](const std::string& whole, const std::string& start) {
    if (start.size() > whole.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
      if (Fold(whole[i]) != Fold(start[i])) return false;
    }
    return true;
  };
  size_t found = 0;
  for (const std::string& name : known) {
    if (name.size() >= 3 && name.size() <= kLongest && (begins(name, word) || begins(word, name))) {
      best = name;
      ++found;
    }
  }
  // Two candidates give no answer: TIME with TIMESTAMP and TIMEZONE both known returns an empty
  // string. A name listed twice counts as two as well.
  return found == 1 ? best : "";
}
