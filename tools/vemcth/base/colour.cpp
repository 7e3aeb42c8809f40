/*
 * Holds one process-wide flag, off until ChooseColour runs, that decides whether Painted wraps
 * text in colour sequences; ColourLength recognises such sequences at the front of a buffer.
 */
#include "base/colour.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

bool colour = false;

}  // namespace

void ChooseColour(const std::string& when) {
  const char* no = getenv("NO_COLOR");
  colour = when == "always" || (when == "auto" && isatty(1) == 1 && (no == nullptr || *no == '\0'));
}

bool ColourOn() { return colour; }

std::string Painted(const std::string& text, Hue hue) {
  if (!colour) return text;
  // Indexed by Hue's value, so the order must follow the enumerators.
  static const char* const kCodes[] = {"\x1b[1;31m", "\x1b[33m", "\x1b[31m", "\x1b[32m"};
  return kCodes[static_cast<int>(hue)] + text + "\x1b[0m";
}

size_t ColourLength(const char* text, size_t size) {
  const size_t kLongest = 16;
  if (size == 0 || text[0] != '\x1b') return 0;
  if (size == 1) return kMayBeColour;
  if (text[1] != '[') return 0;
  for (size_t i = 2; i < size && i < kLongest; ++i) {
    if (text[i] == 'm') return i + 1;
    if (text[i] != ';' && (text[i] < '0' || text[i] > '9')) return 0;
  }
  // Five bytes, ESC [1;3, may still be completed; sixteen without an m count as no colour, which
  // bounds the wait.
  return size < kLongest ? kMayBeColour : 0;
}
