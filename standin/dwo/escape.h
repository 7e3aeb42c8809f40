// Control-character escaping shared by the stand-in host's trace and agent log,
// so that every trace line and log entry stays one line whatever its text holds.
#ifndef STANDIN_DWO_ESCAPE_H_
#define STANDIN_DWO_ESCAPE_H_

#include <stddef.h>

#include "dwo_export.h"

namespace standin {

// Copies `text` into `out` with a terminator, writing line feed, carriage
// return, tab and backslash as \n \r \t \\, other control characters as
// \xHH, NEL as \xc2\x85 and U+2028 and U+2029 as \u{2028} and \u{2029}
// (log readers take each as a line end). Escaped text longer than capacity - 4 is cut and ends in "...". A null
// text is written as (null). Returns the length written.
DWO_API size_t EscapeText(const char* text, char* out, size_t capacity);

}  // namespace standin

#endif  // STANDIN_DWO_ESCAPE_H_
