#include "time/times.h"

#include <ctype.h>

namespace {

// The times read: years 0000 to 9999, as ISO 8601's four digits write them,
// so that any span between two of them, and any sum the alerts make of such
// spans, is held in 64 bits of microseconds.
const int64_t kEarliest = -62167219200LL;  // 0000-01-01T00:00:00Z, in seconds
const int64_t kLatest = 253402300799LL;    // 9999-12-31T23:59:59Z

// Reads exactly `count` digits at text[*at]; false when they are not there.
bool Digits(const std::string& text, size_t* at, int count, int64_t* value) {
  *value = 0;
  for (int i = 0; i < count; ++i, ++*at) {
    if (*at >= text.size() || !isdigit(static_cast<unsigned char>(text[*at]))) return false;
    *value = *value * 10 + (text[*at] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}


// The fraction after a point: microseconds, more digits than six are cut.
bool Fraction(const std::string& text, size_t* at, int64_t* micro) {
  *micro = 0;
  int digits = 0;
  size_t start = *at;
  for (; *at < text.size() && isdigit(static_cast<unsigned char>(text[*at])); ++*at, ++digits) {
    if (digits < 6) *micro = *micro * 10 + (text[*at] - '0');
  }
  for (int d = digits; d < 6; ++d) *micro *= 10;
  return *at > start;
}

bool EpochSeconds(const std::string& text, int64_t* at) {
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  size_t start = i;
  int64_t seconds = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (seconds > kLatest) return false;  // past any year of four digits: no time, however long
    seconds = seconds * 10 + (text[i] - '0');
  }
  if (i == start || seconds > (negative ? -kEarliest : kLatest)) return false;
  int64_t micro = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!Fraction(text, &i, &micro)) return false;
  }
  if (i != text.size()) return false;
  int64_t value = seconds * 1000000 + micro;
  *at = negative ? -value : value;
  return true;
}

}  // namespace

bool IsCalendarDay(int64_t year, int64_t month, int64_t day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap);
}

bool ParseTime(const std::string& text, int64_t* at) {
  if (EpochSeconds(text, at)) return true;
  size_t i = 0;
  int64_t year, month, day, hour, minute, second = 0, micro = 0;
  if (!Digits(text, &i, 4, &year) || i >= text.size() || text[i++] != '-' || !Digits(text, &i, 2, &month) ||
      i >= text.size() || text[i++] != '-' || !Digits(text, &i, 2, &day)) {
    return false;
  }
  if (i >= text.size() || (text[i] != 'T' && text[i] != 't' && text[i] != ' ')) return false;
  ++i;
  if (!Digits(text, &i, 2, &hour) || i >= text.size() || text[i++] != ':' || !Digits(text, &i, 2, &minute)) {
    return false;
  }
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!Digits(text, &i, 2, &second)) return false;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
      ++i;
      if (!Fraction(text, &i, &micro)) return false;
    }
  }
  int64_t offset = 0;  // of the zone east of UTC, in minutes
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i++] == '-' ? -1 : 1;
    int64_t zoneHours, zoneMinutes = 0;
    if (!Digits(text, &i, 2, &zoneHours)) return false;
    if (i < text.size() && text[i] == ':') ++i;
    if (i < text.size() && !Digits(text, &i, 2, &zoneMinutes)) return false;
    if (zoneHours > 23 || zoneMinutes > 59) return false;
    offset = sign * (zoneHours * 60 + zoneMinutes);
  }
  if (i != text.size()) return false;
  if (!IsCalendarDay(year, month, day)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second, as the next one
  int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  *at = seconds * 1000000 + micro;
  return true;
}

std::string DurationText(int64_t microseconds) {
  int64_t s = microseconds / 1000000;
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m" + (s % 60 != 0 ? " " + std::to_string(s % 60) + "s" : "");
  if (s < 86400) return std::to_string(s / 3600) + "h" + (s % 3600 / 60 != 0 ? " " + std::to_string(s % 3600 / 60) + "m" : "");
  return std::to_string(s / 86400) + "d" + (s % 86400 / 3600 != 0 ? " " + std::to_string(s % 86400 / 3600) + "h" : "");
}
