// What the walk will do with a tree, said without a row: the rules of the walk
// (walk_run.h) that follow from its order and its result codes, stated once,
// here beside it, for the programs that report on a file (the vemcth tool).
// Built into vemcth_inspect, which those programs link; the module does not.
// A leaf that fails at every row depends on the predicate it is converted for;
// the caller says which leaves do (`Failing`), and a leaf without text (its
// copy failed) always does.
// Internal: nothing here is exported.
// Thread safety: the functions only read the tree.
#ifndef VEMCTH_SRC_RULES_H_
#define VEMCTH_SRC_RULES_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vemcth/config_thresh.h"

namespace vemcth {

// Whether a leaf's conversion fails for the predicate at hand; null: none does.
using Failing = std::function<bool(const ConfigThreshPredicate*)>;

// A leaf the walk applies and that fails at every row: it has no text to
// convert, or `failing` says its conversion fails. It ends its siblings' walk.
bool FailsAtEveryRow(const ConfigThreshPredicate* leaf, const Failing& failing);

// A node that applies to every row it is offered: a key without a column.
bool AppliesToEveryRow(const AbstractConfigThresh* node);

// The child of `key` at which the walk of its siblings ends for every row (a
// key that applies to every row, or a leaf that fails at every row): the
// children after it are never reached. Null when there is none. (A null
// child, which only a program can append, ends the walk too; it is not named.)
const AbstractConfigThresh* EndOfEveryWalk(const ConfigThreshKey* key, const Failing& failing);

// Whether a row can go through `key`'s own children without any of them
// applying or writing: no threshold and no key that applies to every row
// stands among them before the walk's end. Such a row keeps what an earlier
// row had written, unless a key inside that it matches writes.
bool FallsThrough(const ConfigThreshKey* key, const Failing& failing);
// The same for one compared column: whether a row can go through `key`'s own
// children without a threshold of `column` being written (leaves of other
// columns are written and the walk goes on past them). Such a row keeps
// `column`'s threshold from an earlier row though other columns are written.
// Columns compare ignoring case, as the module keeps them upper-cased.
bool FallsThroughFor(const ConfigThreshKey* key, const Failing& failing, const char* column);

// For each key among `parent`'s children that has one, its earlier twin: the
// first earlier sibling with the same column and the same value, which takes
// every row the key would, so that the key and all inside it never apply.
// Values that read as the same number are the same value. One pass over the
// children, whatever their number.
std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> EarlierTwins(const ConfigThreshKey* parent);
// The enclosing key on `key`'s column with another value: a row that reaches
// `key` holds that value in the column, so `key` never applies. Values that
// read as the same number are the same value.
const ConfigThreshKey* ContradictingAncestor(const ConfigThreshKey* key);

// Which row wrote each threshold in force. Nothing restores a threshold, so a
// value stays in force, carried from row to row, until another leaf writes it.
class ValuesInForce {
 public:
  // Row `row` (1 for the first) had `leaf` write the threshold of `column`.
  void Wrote(const std::string& column, size_t row, const ConfigThreshPredicate* leaf);
  struct Origin {
    size_t row = 0;  // 0: nothing wrote it; the situation's own value is in force
    const ConfigThreshPredicate* leaf = nullptr;
  };
  // Where the threshold of `column` in force came from (columns compare ignoring case).
  Origin Of(const std::string& column) const;
  // Whether the threshold of `column` in force at row `row` was written for an earlier row.
  bool Carried(const std::string& column, size_t row) const;

 private:
  struct Entry {
    std::string column;
    Origin origin;
  };
  std::vector<Entry> entries_;
};

}  // namespace vemcth

#endif  // VEMCTH_SRC_RULES_H_
