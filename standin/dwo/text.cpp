// Text and environment helpers of the stand-in basic-services library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dwo.h"
#include "escape.h"

namespace {

// Folds A to Z only, whatever the locale, so bytes outside ASCII must be equal to match in
// UTL1_Match.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

int MUZOV_strcmp(const void* a, const void* b) {
  // A null orders before any string and two nulls are equal, so strcmp never receives one: null
  // against "a" gives 0 - 1 = -1.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

const char* UTL1_GetEnv(const char* name, const char* fallback) {
  if (name == nullptr) return fallback;
  const char* value = getenv(name);
  // A variable set to an empty value still wins over the fallback.
  return value != nullptr ? value : fallback;
}

int UTL1_Match(const char* a, const char* b, size_t n) {
  // Comes before the null check, so a zero length matches even null pointers; with a longer
  // length, two nulls differ.
  if (n == 0) return 0;
  if (a == nullptr || b == nullptr) return 1;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return 1;  // equal bytes need no folding
    // The bytes matched, so both strings end here and nothing past their terminators is read.
    if (a[i] == '\0') return 0;
  }
  return 0;
}

}  // extern "C"

size_t standin::EscapeText(const char* text, char* out, size_t capacity) {
  static const char kCut[] = "...";
  const size_t kCutLength = sizeof kCut - 1;
  if (capacity <= kCutLength) {
    if (capacity > 0) out[0] = '\0';
    return 0;
  }
  // With capacity 10, room is 6: "abcdefg" becomes "abcdef...", 9 characters and the terminator.
  const size_t room = capacity - 1 - kCutLength;  // keeps space for the cut mark
  size_t used = 0;
  for (const char* p = text != nullptr ? text : "(null)"; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    char piece[12];
    int length;
    // NEL (U+0085), and U+2028 and U+2029, which log readers take as line ends.
    if (c == 0xc2 && static_cast<unsigned char>(p[1]) == 0x85) {
      length = snprintf(piece, sizeof piece, "\\xc2\\x85");
      // Skips the second byte of the pair; the loop's own step passes the first.
      ++p;
    } else if (c == 0xe2 && static_cast<unsigned char>(p[1]) == 0x80 &&
               (static_cast<unsigned char>(p[2]) == 0xa8 || static_cast<unsigned char>(p[2]) == 0xa9)) {
      length = snprintf(piece, sizeof piece, "\\u{%s}", static_cast<unsigned char>(p[2]) == 0xa8 ? "2028" : "2029");
      p += 2;
    } else switch (c) {
      case '\n': length = snprintf(piece, sizeof piece, "\\n"); break;
      case '\r': length = snprintf(piece, sizeof piece, "\\r"); break;
      case '\t': length = snprintf(piece, sizeof piece, "\\t"); break;
      case '\\': length = snprintf(piece, sizeof piece, "\\\\"); break;
      default:
        // Bytes from 0x80 up are copied unchanged, which keeps other UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) {
          length = snprintf(piece, sizeof piece, "\\x%02x", c);
        } else {
          piece[0] = static_cast<char>(c);
          length = 1;
        }
    }
    // Tests the whole piece before copying, so an escape sequence is never split by the cut.
    if (used + static_cast<size_t>(length) > room) {
      memcpy(out + used, kCut, kCutLength);
      used += kCutLength;
      break;
    }
    memcpy(out + used, piece, static_cast<size_t>(length));
    used += static_cast<size_t>(length);
  }
  out[used] = '\0';
  return used;
}
