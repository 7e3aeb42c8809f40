// "Did you mean": the known name closest to a word that matches none.
#ifndef VEMCTH_TOOL_SUGGEST_H_
#define VEMCTH_TOOL_SUGGEST_H_

#include <string>
#include <vector>

// The known name equal to `word` ignoring case, else the one within a small
// edit distance (a swap of two neighbours counts one), else the only one that
// `word` (of three characters or more) begins, or that begins `word`, as TIME
// and TIMESTAMP; else "".
std::string Suggest(const std::string& word, const std::vector<std::string>& known);

#endif  // VEMCTH_TOOL_SUGGEST_H_
