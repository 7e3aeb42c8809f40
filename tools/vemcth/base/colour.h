// Colour in the tables vemcth writes to standard output: severities, what
// fires, and firing that changes. Chosen once per run from --color (auto:
// only when standard output is a terminal and NO_COLOR is unset or empty;
// always; never); the text is the same with colour or without, the colours
// being SGR sequences around it that the table's width and the output's
// escaping both pass over. Not thread-safe to choose; safe to read after.
#ifndef VEMCTH_TOOL_COLOUR_H_
#define VEMCTH_TOOL_COLOUR_H_

#include <stddef.h>

#include <string>

enum class Hue {
  kError,    // a finding of severity error
  kWarning,  // a finding of severity warning
  kFires,    // a situation fires, or starts firing
  kStops,    // a situation stops firing
};

// Decides whether tables are coloured, from the --color word given.
void ChooseColour(const std::string& when);
bool ColourOn();

// `text` in `hue` when colour is on; `text` otherwise.
std::string Painted(const std::string& text, Hue hue);

// The length of the colour sequence (ESC [ digits and semicolons m) that
// `text` starts with; 0 when it starts with none; kMayBeColour when the
// `size` bytes given end inside what may be one.
const size_t kMayBeColour = static_cast<size_t>(-1);
size_t ColourLength(const char* text, size_t size);

#endif  // VEMCTH_TOOL_COLOUR_H_
