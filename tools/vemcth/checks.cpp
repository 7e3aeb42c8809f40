/*
 * Holds the fixed catalogue of findings about a threshold file and looks entries up by ID. The
 * catalogue is a constant table built inside one function, and the lookup walks that same table,
 * so an ID resolves to exactly the words a listing of the table gives. Both functions hand out
 * references to objects that last until the program ends, which lets a finding keep a pointer to
 * its entry, as the diff does for a file that does not parse. Nothing here examines a threshold
 * file: callers decide that a finding applies and name it by ID.
 */
#include "checks.h"

// The table is built on the first call, and later calls return the same object. Because the vector
// is const, it never grows or moves its elements, so the address of an entry stays good after the
// call. Making it mutable or returning it by value would leave the pointers that findings hold
// dangling.
const std::vector<Check>& Checks() {
  // Each entry fills Check by position: id, severity, finds, matters, mend. All five are plain C
  // strings, so two swapped texts still compile and simply show up in the wrong place. Adjacent
  // literals join into one, as in the text of walk/carried that runs over two lines; a comma lost
  // between two fields would join them the same way, shift the rest up and leave mend null.
  // Entries of one area, the part of the ID before the slash, stand together.
  static const std::vector<Check> checks = {
      {"file/malformed", "error", "a file that is not well-formed XML",
       "the module stops reading at the error: what follows is not in force, and the agent log gets an entry",
       "mend the markup at the place shown"},
      {"file/empty", "warning", "a file that defines no situation", "the agent wraps no predicate: the file does nothing",
       "add situation elements, or point MUZOV_THRESHOLDS at the right file"},
      {"load/storage", "error", "an element the module could not store for lack of memory",
       "the element is ignored with its content, and the load's status says so",
       "give the agent more memory, or split the file"},
      {"element/misspelt", "error", "an element whose name is close to a threshold element's",
       "the module ignores it with its content: the thresholds it holds are never in force",
       "spell it as suggested (situation, key, default, threshold)"},
      {"element/unknown", "warning", "an element that is no threshold element", "the module ignores it with its content",
       "remove it, or use situation, key, default or threshold"},
      {"element/outside", "error", "a key, default or threshold outside every situation", "it has no effect at all",
       "move it into the situation it belongs to"},
      {"element/too-deep", "error", "a key or default nested deeper than the module keeps (64 levels)",
       "it is ignored with its content", "flatten the tree"},
      {"attribute/ignored", "warning", "an attribute the module does not read: misspelt, given twice or meaningless there",
       "the value it was meant to give is not used", "spell it name, column or value, once, where it belongs"},
      {"attribute/misspelt", "error", "an attribute whose name is close to name, column or value",
       "the module does not read it: the value it was meant to give is not used", "spell it as suggested"},
      {"attribute/column-cut", "warning", "a column name longer than the 11 characters the module keeps",
       "the threshold or key applies to whatever column those characters name",
       "use the column's name as the agent has it, within 11 characters"},
      {"situation/nested", "warning", "a situation inside another situation",
       "the enclosing situation is dropped: none of its thresholds is in force", "close the enclosing situation first"},
      {"situation/unnamed", "warning", "a situation without a name attribute",
       "it is registered under a placeholder name no agent asks for", "give it name=\"...\""},
      {"situation/long-name", "error", "a situation name longer than the host's situation record holds",
       "no agent's situation can have that name: it never applies", "shorten the name to the agent's situation name"},
      {"situation/blank-name", "warning", "a situation name with blanks at its ends",
       "names compare whole: the agent's situation without the blanks does not get these thresholds",
       "remove the blanks"},
      {"situation/duplicate", "warning", "a situation name given twice",
       "an agent gets the first tree only; the second is never in force", "merge the two, or rename one"},
      {"situation/absent", "error", "a --situation the file does not define", "the situation keeps its own thresholds",
       "name the situation as the file does, or add it to the file"},
      {"key/every-row", "warning", "a key (or a default with a value) without a column",
       "it applies to every row, so nothing after it among its siblings is ever reached",
       "give it column=\"...\", or write a default"},
      {"key/no-value", "warning", "a key without a value", "what it matches is the agent's matter; the stand-in matches no row",
       "give it value=\"...\""},
      {"key/blank-value", "warning", "a key value with blanks at its ends",
       "the agent compares the value whole: a row without the blanks does not match", "remove the blanks"},
      {"key/pattern", "warning", "a key value that looks like a pattern or a comparison",
       "keys match values exactly; the text is taken literally", "write the exact value the rows hold"},
      {"key/never-equal", "warning", "a key value its column's type can never equal",
       "no row ever matches the key, so what it holds is never in force", "write a value of the column's type"},
      {"key/twin", "warning", "a key with the same column and value as an earlier sibling",
       "the earlier one takes every row it would: it and all inside it are never reached",
       "merge the two keys, or remove one"},
      {"key/contradiction", "warning", "a key inside a key on the same column with another value",
       "a row that reaches it holds the enclosing key's value: it never matches", "move it beside the enclosing key"},
      {"walk/unreachable", "warning", "an element after one that applies to, or fails at, every row",
       "the walk of its siblings ends before it: it is never reached", "move it before that element, or remove it"},
      {"walk/carried", "warning", "a situation or key a row can go through without writing a threshold",
       "nothing restores a threshold: such a row keeps what an earlier row wrote, so its result depends on the rows "
       "before it",
       "add a default after the keys"},
      {"threshold/value-and-content", "warning", "a threshold with both value= and content",
       "the module uses one of the two; the other is silently lost", "keep one of them"},
      {"threshold/text-cut", "warning", "a threshold's content longer than the 4001 characters the module keeps",
       "the value in force is the cut text", "shorten it"},
      {"threshold/not-compared", "error", "a threshold on a column the situation does not compare",
       "it fails at every row and ends its siblings' walk: every key after it is dead",
       "name a column of the situation's condition"},
      {"threshold/no-convert", "error", "a threshold whose text does not convert to its column's type",
       "it fails at every row and ends its siblings' walk: every key after it is dead",
       "write a value of the column's type"},
  };
  return checks;
}

// Searches the table from the top, so the cost grows with an entry's position and, were an ID
// listed twice, the first would win. The result refers to the table or to the fallback, never to
// the argument, so passing a temporary string is fine.
const Check& CheckOf(const std::string& id) {
  // The loop variable must stay a reference: with a copy, the return below would hand out an
  // object that dies with the loop.
  for (const Check& check : Checks()) {
    // One side is a std::string, so this compares characters, not addresses, and the whole ID must
    // match, case included: "key/twin" finds its entry, while "key" or "Key/Twin" falls through.
    if (id == check.id) return check;
  }
  // Static for the same reason as the table: the caller gets a reference that must outlive this
  // call. It stays out of the table, so a listing of the checks does not show it, and its severity
  // is "error", the graver of the two.
  static const Check unknown = {"tool/unknown", "error", "", "", ""};  // a test holds every ID to the list
  return unknown;
}
