// What a situation's firing over time gives the operator it pages: alerts,
// per series (one agent's one item, --item; without it, the agent). An alert
// of a series opens at a sample where the series fires after one where it
// did not (or at its first sample), and lasts until the first sample where it
// does not fire; one still open at the series' last sample lasts until that
// sample. Rates are per day of the span the rows' times cover, counted as at
// least a day, and a series' own rate per day of its own span, alike.
// Memory holds one record per series and a count per distinct duration,
// whatever the number of rows. Not thread-safe.
#ifndef VEMCTH_TOOL_ALERTS_H_
#define VEMCTH_TOOL_ALERTS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Numbers for series keys, dense and in the order the keys are first met,
// and each series' name: one lookup a row gives the series to every tally
// that takes the row, and a series is named once for all of them.
class SeriesNumbers {
 public:
  // The number of the series `key`; `name()` names it, asked the first time the key is met.
  template <typename Name>
  size_t Of(const std::string& key, const Name& name) {
    auto found = numbers_.try_emplace(key, names_.size());
    if (found.second) names_.push_back(name());
    return found.first->second;
  }
  const std::string& NameOf(size_t number) const { return names_[number]; }

 private:
  std::unordered_map<std::string, size_t> numbers_;
  std::vector<std::string> names_;  // by number
};

class AlertTally {
 public:
  AlertTally() = default;
  // Moved, the series stay where they are; a copy would not find them.
  AlertTally(AlertTally&&) = default;
  AlertTally& operator=(AlertTally&&) = default;
  AlertTally(const AlertTally&) = delete;
  AlertTally& operator=(const AlertTally&) = delete;

  struct Series {
    std::string name;  // as the reports show it: "HOST=h1 MOUNT=/tmp"
    bool firing = false;
    int64_t opened = 0;             // when the alert open now opened
    int64_t first = 0, last = 0;    // its first and last sample
    size_t alerts = 0;
    size_t sameTime = 0;  // samples at the time of the sample before them
    // Its first kIntervals alerts, opened and closed, when the tally keeps them (for a page's timeline).
    std::vector<std::pair<int64_t, int64_t>> intervals;
    double PerDay() const;
  };
  static constexpr size_t kIntervals = 100;

  // Keeps each series' first kIntervals alerts (Series::intervals).
  void KeepIntervals() { keepIntervals_ = true; }

  // A sample at `time` (microseconds) of the series `key`, numbered
  // `number` by the SeriesNumbers that numbers every series this tally
  // takes, and named `name`.
  void Sample(size_t number, const std::string& key, int64_t time, bool fires, const std::string& name);
  // Closes the alerts open at their series' last samples; once, after the last Sample.
  void Finish();

  size_t opened() const { return opened_; }
  size_t alerting() const;        // series with an alert
  int64_t inAlert() const { return total_; }
  int64_t longest() const { return longest_; }
  // The middle of the alerts' durations, the mean of the two middle ones for an even count; 0 without alerts.
  int64_t median() const;
  int64_t first() const { return first_; }
  int64_t last() const { return last_; }
  double PerDay() const;
  // The series that flap (more than one alert), those with the most alerts per day first (then most
  // alerts, then by name), at most `count`.
  std::vector<const Series*> Flapping(size_t count) const;
  const std::unordered_map<std::string, Series>& series() const { return series_; }
  // Samples at the same time as the sample of their series before them, and
  // the series that have such: the rows' shape, not the thresholds'. A series
  // should be one thing's samples over time; two at one time are most often
  // two things taken for one (an --item column not named), whose alerts then
  // open and close as the things alternate.
  size_t sameTime() const { return sameTime_; }
  size_t sameTimeSeries() const { return sameTimeSeries_; }
  // What makes the figures doubtful, as a sentence, or "": "36 samples in 6
  // series fall at the time of another sample of their series: ..."
  std::string Doubt() const;
  // Alerts opened on each day (days since the epoch, UTC).
  const std::map<int64_t, size_t>& days() const { return days_; }
  // The day of `time` (microseconds), and its date: "2026-12-24".
  static int64_t DayOf(int64_t time);
  static std::string DateOf(int64_t day);

  // Alerts per day over a span from `first` to `last`, counted as at least a day.
  static double Rate(size_t alerts, int64_t first, int64_t last);
  // A rate as the reports write it: "4.0".
  static std::string RateText(double perDay);

 private:
  void Close(Series* s, int64_t at);

  std::unordered_map<std::string, Series> series_;
  std::vector<Series*> byNumber_;  // into series_, whose nodes stay put
  std::map<int64_t, size_t> durations_;  // how many alerts lasted each
  std::map<int64_t, size_t> days_;       // alerts opened each day
  bool keepIntervals_ = false;
  size_t opened_ = 0;
  size_t sameTime_ = 0, sameTimeSeries_ = 0;
  int64_t total_ = 0, longest_ = 0;
  int64_t first_ = INT64_MAX, last_ = INT64_MIN;
};

// The alerts before and after (with --time), and where each series' firing first differs.
struct AlertsDiff {
  AlertTally old, now;
  std::unordered_map<std::string, size_t> firstDiffers;  // by series: the first row whose firing differs
  struct Changing {
    std::string key, name;
    size_t old, now, row;
  };
  // The series whose alert counts change most, most first (then by name), at most `count`.
  std::vector<Changing> Most(size_t count) const {
    std::vector<Changing> all;
    for (const auto& s : now.series()) {
      const AlertTally::Series& before = old.series().at(s.first);
      if (before.alerts == s.second.alerts) continue;
      auto row = firstDiffers.find(s.first);
      all.push_back({s.first, s.second.name, before.alerts, s.second.alerts, row != firstDiffers.end() ? row->second : 0});
    }
    auto change = [](const Changing& c) { return c.now > c.old ? c.now - c.old : c.old - c.now; };
    std::sort(all.begin(), all.end(), [&](const Changing& a, const Changing& b) {
      return change(a) != change(b) ? change(a) > change(b) : a.name < b.name;
    });
    if (all.size() > count) all.resize(count);
    return all;
  }
  // The series that alert only after the change (`starting`), or only before it: how many, and the first
  // five by name.
  struct Turning {
    size_t count = 0;
    std::vector<std::string> first;
  };
  Turning Turned(bool starting) const {
    Turning turning;
    for (const auto& s : now.series()) {
      size_t before = old.series().at(s.first).alerts, after = s.second.alerts;
      if (starting ? before == 0 && after > 0 : before > 0 && after == 0) turning.first.push_back(s.second.name);
    }
    turning.count = turning.first.size();
    std::sort(turning.first.begin(), turning.first.end());
    if (turning.first.size() > 5) turning.first.resize(5);
    return turning;
  }
};

#endif  // VEMCTH_TOOL_ALERTS_H_
