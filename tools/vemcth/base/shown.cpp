#include "base/shown.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void Hex(unsigned char byte, std::string* out) {
  char code[8];
  snprintf(code, sizeof code, "\\x%02x", byte);
  *out += code;
}

// The length of the UTF-8 sequence that starts at in[0] when it is complete
// and valid, 0 when it is not valid, or -1 when it is cut by the end.
int Sequence(const unsigned char* in, size_t size) {
  unsigned char c = in[0];
  int length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (length <= 1) return length;
  if (c == 0xc0 || c == 0xc1 || c > 0xf4) return 0;  // overlong or beyond U+10FFFF
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= size) return -1;
    if ((in[i] & 0xc0) != 0x80) return 0;
  }
  if (length == 3 && c == 0xe0 && in[1] < 0xa0) return 0;   // overlong
  if (length == 3 && c == 0xed && in[1] >= 0xa0) return 0;  // a surrogate
  if (length == 4 && c == 0xf0 && in[1] < 0x90) return 0;   // overlong
  if (length == 4 && c == 0xf4 && in[1] >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

unsigned CodePoint(const unsigned char* in, int length) {
  if (length == 2) return (in[0] & 0x1fu) << 6 | (in[1] & 0x3fu);
  if (length == 3) return (in[0] & 0x0fu) << 12 | (in[1] & 0x3fu) << 6 | (in[2] & 0x3fu);
  return (in[0] & 0x07u) << 18 | (in[1] & 0x3fu) << 12 | (in[2] & 0x3fu) << 6 | (in[3] & 0x3fu);
}

// Characters that print as nothing, or alike another: no-break and other
// spaces, zero-width characters and joiners, the byte-order mark, and the
// combining marks that make a letter look like a precomposed one.
bool Invisible(const unsigned char* in, int length) {
  unsigned c = CodePoint(in, length);
  return c == 0xa0 || (c >= 0x300 && c <= 0x36f) || (c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0x3000 || c == 0xfeff;
}

// U+2028 and U+2029, which log readers and some terminals take as a line end:
// escaped even where line feeds are kept.
bool LineSeparator(const unsigned char* in, int length) {
  unsigned c = CodePoint(in, length);
  return c == 0x2028 || c == 0x2029;
}

// Whether U+2028 or U+2029 starts at `at` of `text`.
bool LineSeparatorAt(const std::string& text, size_t at) {
  return at + 2 < text.size() && LineSeparator(reinterpret_cast<const unsigned char*>(text.data()) + at, 3);
}

// Noncharacters: no document may hold them (XML excludes U+FFFE and U+FFFF).
bool Noncharacter(const unsigned char* in, int length) {
  unsigned c = CodePoint(in, length);
  return (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

// The bytes of the word `w` that do not stand for themselves (see PlainRun),
// as the high bit of each. Every test is exact for each byte (no carry
// crosses bytes), so that the lowest bit set is the first odd byte and a
// byte's flag can be cleared.
template <unsigned char except, unsigned char other, bool lines>
inline uint64_t OddBytes(uint64_t w) {
  const uint64_t ones = 0x0101010101010101ull, lows = ones * 0x7f, highs = ones * 0x80;
  auto equal = [&](unsigned char c) {  // the bytes that are c
    uint64_t v = w ^ (ones * c);
    return ~(((v & lows) + lows) | v) & highs;
  };
  uint64_t odd = (w & highs) | (~(((w & lows) + ones * 0x60) | w) & highs);  // from 0x80, or below 0x20
  odd |= equal(0x7f);
  if constexpr (except != 0) odd |= equal(except);
  if constexpr (other != 0) odd |= equal(other);
  if constexpr (lines) odd &= ~(equal('\n') | equal('\t'));
  return odd;
}

inline uint64_t Word(const unsigned char* in) {
  uint64_t w;
  memcpy(&w, in, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);  // the first byte lowest, as OddBytes' exactness needs
#endif
  return w;
}

// The length of the run of bytes at `in` that stand for themselves:
// printable ASCII, but for `except` and `other` (0: none), and with `lines`
// line feeds and tabs. Sixteen bytes at a time with SSE2, then eight at a
// time; the end as one word that overlaps the bytes already seen, or, for a
// text shorter than a word, its bytes in a word padded with plain ones.
template <unsigned char except, unsigned char other, bool lines = false>
size_t PlainRun(const unsigned char* in, size_t size) {
  auto first = [](uint64_t odd) { return static_cast<size_t>(__builtin_ctzll(odd)) / 8; };
  if (size < 8) {
    unsigned char bytes[8];
    memset(bytes, 'A', sizeof bytes);
    memcpy(bytes, in, size);
    uint64_t odd = OddBytes<except, other, lines>(Word(bytes));
    return odd == 0 ? size : first(odd);
  }
  size_t at = 0;
#if defined(__SSE2__)
  for (; at + 16 <= size; at += 16) {  // sixteen at a time where the machine can
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    // Below 0x20 as signed bytes: the controls, and every byte from 0x80.
    __m128i odd = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
    if constexpr (except != 0) odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(except))));
    if constexpr (other != 0) odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(other))));
    if constexpr (lines) {
      odd = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))), odd);
    }
    int mask = _mm_movemask_epi8(odd);
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at + 8 <= size; at += 8) {
    uint64_t odd = OddBytes<except, other, lines>(Word(in + at));
    if (odd != 0) return at + first(odd);
  }
  if (at == size) return size;
  size_t last = size - 8;  // the bytes before `at` in this word are plain
  uint64_t odd = OddBytes<except, other, lines>(Word(in + last)) & (~0ull << (8 * (at - last)));
  return odd == 0 ? size : last + first(odd);
}

// Escapes in[0, size); `lines` keeps line feeds, tabs and backslashes as they are.
size_t Escape(const char* text, size_t size, std::string* out, bool final, bool lines) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0;
  out->reserve(out->size() + size);
  while (at < size) {
    size_t run = lines ? PlainRun<0, 0, true>(in + at, size - at) : PlainRun<'\\', 0>(in + at, size - at);
    if (run > 0) {  // bytes that stand for themselves, at once
      out->append(text + at, run);
      at += run;
      continue;
    }
    unsigned char c = in[at];
    if (c < 0x80) {
      if (c == '\n' || c == '\t') {
        *out += lines ? std::string(1, static_cast<char>(c)) : c == '\n' ? "\\n" : "\\t";
      } else if (c == '\r') {
        *out += "\\r";
      } else if (c == '\\') {
        *out += lines ? "\\" : "\\\\";
      } else if (c < 0x20 || c == 0x7f) {
        Hex(c, out);
      } else {
        *out += static_cast<char>(c);
      }
      ++at;
      continue;
    }
    int length = Sequence(in + at, size - at);
    if (length < 0 && !final) return at;
    if (length <= 0) {
      Hex(c, out);
      ++at;
      continue;
    }
    if (c == 0xc2 && in[at + 1] < 0xa0) {  // a C1 control character
      Hex(c, out);
      Hex(in[at + 1], out);
    } else if ((!lines && Invisible(in + at, length)) || LineSeparator(in + at, length) ||
               Noncharacter(in + at, length)) {
      char code[16];
      snprintf(code, sizeof code, "\\u{%04X}", CodePoint(in + at, length));
      *out += code;
    } else {
      out->append(text + at, static_cast<size_t>(length));
    }
    at += static_cast<size_t>(length);
  }
  return at;
}

}  // namespace

std::string Shown(const std::string& text) {
  std::string out;
  size_t size = text.size() < kShownLimit ? text.size() : kShownLimit;
  // Cut where a character begins, not inside one.
  while (size < text.size() && size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80) --size;
  Escape(text.data(), size, &out, true, false);
  if (size < text.size()) out += "...";
  return out;
}

std::string Escaped(const std::string& text) {
  std::string out;
  Escape(text.data(), text.size(), &out, true, false);
  return out;
}

std::string ShownBare(const std::string& text) {
  std::string shown = Shown(text);
  bool blankEnds = !text.empty() && (isspace(static_cast<unsigned char>(text.front())) ||
                                     isspace(static_cast<unsigned char>(text.back())));
  return blankEnds || shown != text || text.empty() ? "\"" + shown + "\"" : shown;
}

size_t Terminal(const char* in, size_t size, std::string* out, bool final) {
  return Escape(in, size, out, final, true);
}

size_t TerminalPlain(const char* in, size_t size) {
  return PlainRun<0, 0, true>(reinterpret_cast<const unsigned char*>(in), size);
}

std::string XmlEscaped(const std::string& text) {
  std::string safe;
  Terminal(text.data(), text.size(), &safe, true);
  std::string out;
  for (char c : safe) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MarkdownEscaped(const std::string& text) {
  std::string safe;
  Terminal(text.data(), text.size(), &safe, true);
  std::string out;
  for (size_t i = 0; i < safe.size(); ++i) {
    char c = safe[i];
    char next = i + 1 < safe.size() ? safe[i + 1] : '\0';
    bool word = isalpha(static_cast<unsigned char>(next)) != 0;
    switch (c) {
      case '\n': out += "\\\\n"; break;
      case '\t': out += "\\\\t"; break;
      case '<':  // only where it could open a tag, a comment or an autolink: "FREE_PCT < 5" stays
        out += word || next == '/' || next == '!' || next == '?' ? "&lt;" : "<";
        break;
      case '&':  // only where it could start a reference
        out += word || next == '#' ? "&amp;" : "&";
        break;
      case '|': case '\\': case '`': case '[': case ']': case '*': case '~':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string MarkdownCode(const std::string& text) {
  std::string safe;
  Terminal(text.data(), text.size(), &safe, true);
  std::string lines;
  for (char c : safe) lines += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  size_t longest = 0;
  for (size_t run = 0, i = 0; i <= lines.size(); ++i) {
    if (i < lines.size() && lines[i] == '`') {
      longest = ++run > longest ? run : longest;
    } else {
      run = 0;
    }
  }
  std::string fence(longest + 1, '`');
  bool pad = !lines.empty() && (lines.front() == '`' || lines.back() == '`');
  return fence + (pad ? " " : "") + lines + (pad ? " " : "") + fence;
}

namespace {

// JSON escapes C0 controls itself; DEL and the C1 range, which it may carry
// raw and which drive terminals, become \u escapes too, and so do U+2028 and
// U+2029, which a log reader or a terminal may take as a line end. They
// stand only inside strings, since all else in JSON is printable ASCII.
// Appends as a \\u escape the character of two or three bytes at *at of
// `text` that JSON may carry raw but a terminal or a log reader must not
// see (a C1 control, U+2028, U+2029), and steps *at onto its last byte;
// false, appending nothing, for any other.
bool AppendJsonUnsafe(const std::string& text, size_t* at, std::string* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = *at;
  if (in[i] == 0xc2 && i + 1 < text.size() && in[i + 1] >= 0x80 && in[i + 1] < 0xa0) {
    char code[8];
    snprintf(code, sizeof code, "\\u%04x", in[i + 1]);
    *out += code;
    *at = i + 1;
    return true;
  }
  if (LineSeparatorAt(text, i)) {
    *out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
    *at = i + 2;
    return true;
  }
  return false;
}

std::string JsonSafe(std::string dumped) {
  std::string out;
  for (size_t i = 0; i < dumped.size(); ++i) {
    if (dumped[i] == '\x7f') {
      out += "\\u007f";
    } else if (!AppendJsonUnsafe(dumped, &i, &out)) {
      out += dumped[i];
    }
  }
  return out;
}

}  // namespace

void AppendJsonString(const std::string& text, std::string* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  if (PlainRun<'"', '\\'>(in, size) == size) {  // as most texts are: nothing to escape
    *out += '"';
    out->append(text);
    *out += '"';
    return;
  }
  // Bytes that are not UTF-8 are the serializer's to replace, as Dumped has it do.
  for (size_t at = 0; at < size;) {
    size_t ascii = PlainRun<0, 0>(in + at, size - at);  // what is plainly UTF-8, at once
    at += ascii;
    if (ascii > 0 || at == size) continue;
    int length = in[at] < 0x80 ? 1 : Sequence(in + at, size - at);
    if (length <= 0) {
      *out += Dumped(nlohmann::json(text));
      return;
    }
    at += static_cast<size_t>(length);
  }
  *out += '"';
  for (size_t at = 0; at < size; ++at) {
    size_t run = PlainRun<'"', '\\'>(in + at, size - at);
    if (run > 0) {  // bytes that stand for themselves, at once
      out->append(text.data() + at, run);
      at += run - 1;
      continue;
    }
    unsigned char c = in[at];
    char code[8];
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          snprintf(code, sizeof code, "\\u%04x", c);
          *out += code;
        } else if (!AppendJsonUnsafe(text, &at, out)) {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

std::string Dumped(const nlohmann::ordered_json& value, int indent) {
  return JsonSafe(value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string Dumped(const nlohmann::json& value, int indent) {
  return JsonSafe(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AppendNumber(uint64_t number, std::string* out) {
  char digits[24];
  out->append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
}

void AppendJsonObject(const std::vector<std::pair<std::string, std::string>>& members, std::string* out) {
  *out += '{';
  if (members.size() == 1) {  // alone, as most are: no name given twice to look for
    AppendJsonString(members[0].first, out);
    *out += ':';
    AppendJsonString(members[0].second, out);
  } else {
    for (size_t i = 0; i < members.size(); ++i) {
      size_t first = 0;  // where the name first stands
      while (members[first].first != members[i].first) ++first;
      if (first != i) continue;
      size_t last = members.size() - 1;  // and its last value
      while (members[last].first != members[i].first) --last;
      if (out->back() != '{') *out += ',';
      AppendJsonString(members[i].first, out);
      *out += ':';
      AppendJsonString(members[last].second, out);
    }
  }
  *out += '}';
}
