/*
 * Turns a stream of samples into alerts per series and the figures drawn from them. Sample opens
 * an alert when a series starts to fire and hands it to Close when it stops; Close feeds the
 * total, the longest and the counts by duration. Finish closes what is still open, so durations
 * are complete only after it, while the counts of opened alerts are current after each Sample.
 */
#include "time/alerts.h"

#include <stdio.h>

#include <algorithm>

#include "base/fail.h"

namespace {
// In microseconds; 86,400,000,000 is past 32 bits, hence the 64-bit factor.
const int64_t kDay = int64_t(86400) * 1000000;
}  // namespace

// 3 alerts over 12 hours give 3.0 a day, over 36 hours 2.0.
double AlertTally::Rate(size_t alerts, int64_t first, int64_t last) {
  double days = last > first ? static_cast<double>(last - first) / static_cast<double>(kDay) : 0;
  return static_cast<double>(alerts) / std::max(days, 1.0);
}

std::string AlertTally::RateText(double perDay) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", perDay);
  return text;
}

double AlertTally::Series::PerDay() const { return Rate(alerts, first, last); }

// The key is used only when its number is first met; later samples go by number alone, so a number
// must stand for one key throughout.
void AlertTally::Sample(size_t number, const std::string& key, int64_t time, bool fires, const std::string& name) {
  first_ = std::min(first_, time);
  last_ = std::max(last_, time);
  if (number >= byNumber_.size()) byNumber_.resize(number + 1, nullptr);
  Series*& found = byNumber_[number];
  if (found == nullptr) {
    Series fresh;
    fresh.name = name;
    fresh.first = fresh.last = time;
    found = &series_.emplace(key, std::move(fresh)).first->second;
  } else if (time == found->last) {  // its samples come in time order
    // The old count is 0 only at the first repeat: samples at 10, 10, 10 add 2 to sameTime_ but 1
    // to sameTimeSeries_.
    sameTimeSeries_ += found->sameTime++ == 0;
    ++sameTime_;
  }
  Series& s = *found;
  s.last = time;
  if (fires && !s.firing) {
    s.firing = true;
    s.opened = time;
    ++s.alerts;
    ++opened_;
    ++days_[DayOf(time)];
  } else if (!fires && s.firing) {
    Close(&s, time);
  }
}

void AlertTally::Close(Series* s, int64_t at) {
  s->firing = false;
  int64_t lasted = at - s->opened;
  if (keepIntervals_ && s->intervals.size() < kIntervals) s->intervals.emplace_back(s->opened, at);
  // Many series each in alert over centuries add up past 64 bits: the total then stays at the most it holds.
  if (__builtin_add_overflow(total_, lasted, &total_)) total_ = INT64_MAX;
  longest_ = std::max(longest_, lasted);
  ++durations_[lasted];
}

void AlertTally::Finish() {
  for (auto& s : series_) {
    // An alert that opened at its series' last sample lasts 0 and still counts in the median.
    if (s.second.firing) Close(&s.second, s.second.last);
  }
}

std::string AlertTally::Doubt() const {
  if (sameTime_ == 0) return "";
  return Grouped(sameTime_) + (sameTime_ == 1 ? " sample" : " samples") + " in " + Grouped(sameTimeSeries_) +
         " series" + (sameTime_ == 1 ? " falls" : " fall") + " at the time of another sample of their series: a series should be one thing's samples over time, "
         "and alerts open and close as its things alternate; do --by and --item name all of its columns?";
}

size_t AlertTally::alerting() const {
  size_t count = 0;
  for (const auto& s : series_) count += s.second.alerts > 0;
  return count;
}

int64_t AlertTally::median() const {
  size_t closed = 0;
  for (const auto& d : durations_) closed += d.second;
  if (closed == 0) return 0;
  // The middle duration, or with an even count the mean of the two middle ones.
  size_t low = (closed - 1) / 2, high = closed / 2, seen = 0;
  // The ranks count from 0. Durations 10, 10, 30, 30 give low 1 and high 2: lower becomes 10, and
  // 30 returns 10 + 20 / 2 = 20.
  int64_t lower = 0;
  for (const auto& d : durations_) {
    if (seen <= low && low < seen + d.second) lower = d.first;
    if (seen <= high && high < seen + d.second) return lower + (d.first - lower) / 2;
    seen += d.second;
  }
  return 0;
}

// Before any sample first_ is above last_, which gives 0.
double AlertTally::PerDay() const { return first_ <= last_ ? Rate(opened_, first_, last_) : 0; }

std::vector<const AlertTally::Series*> AlertTally::Flapping(size_t count) const {
  std::vector<const Series*> ranked;
  for (const auto& s : series_) {
    if (s.second.alerts > 1) ranked.push_back(&s.second);  // one alert is no flapping
  }
  auto before = [](const Series* a, const Series* b) {
    if (a->PerDay() != b->PerDay()) return a->PerDay() > b->PerDay();
    if (a->alerts != b->alerts) return a->alerts > b->alerts;
    return a->name < b->name;
  };
  size_t kept = std::min(count, ranked.size());
  // Orders just the places kept. The pointers returned lead into series_ and last no longer than
  // its entries.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), before);
  ranked.resize(kept);
  return ranked;
}

// Rounds down, also before 1970: -1 gives day -1, where plain division would give 0.
int64_t AlertTally::DayOf(int64_t time) { return time >= 0 ? time / kDay : -((-time + kDay - 1) / kDay); }

std::string AlertTally::DateOf(int64_t day) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = day + 719468;
  // Eras are 400 years of 146097 days, with years counted from 1 March so that a leap day comes
  // last.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  char text[80];
  // January and February belong to the next civil year: day 0 has y 1969 and m 1, giving
  // 1970-01-01.
  snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y + (m <= 2)), static_cast<long long>(m),
           static_cast<long long>(d));
  return text;
}
