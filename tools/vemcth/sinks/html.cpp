#include "sinks/html.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/shown.h"
#include "time/alerts.h"

namespace {

const int64_t kMinute = 60 * 1000000LL, kHour = 60 * kMinute, kDay = 24 * kHour;

// The drawing: a chart's plot spans kLeft to kRight; labels are kept apart
// by the width their text can take at the page's 11px font (digits and
// capitals at most about 7px each), so that they never overlap.
const int kWidth = 760, kLeft = 60, kRight = kWidth - 50;
const double kCharWidth = 7, kLabelGap = 14;
// A series' name on a timeline: longer ones are cut (the table below holds them whole).
const size_t kLabelCharacters = 60;

// A coordinate of the drawing.
std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Attribute(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + XmlEscaped(value) + "\"";
}

// `text` cut to `characters` UTF-8 characters, "..." at the end when cut.
std::string Cut(const std::string& text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == characters) return text.substr(0, i) + "...";
  }
  return text;
}

// A time's clock, "14:05" (UTC), and its date and clock, "2026-12-24 14:05".
std::string Clock(int64_t time) {
  int64_t minutes = (time - AlertTally::DayOf(time) * kDay) / kMinute;
  char text[8];
  snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `value`.
int64_t Nice(double value) {
  int64_t step = 1;
  while (true) {
    for (int64_t m : {1, 2, 5}) {
      if (static_cast<double>(step * m) >= value) return step * m;
    }
    step *= 10;
  }
}

// What the page's charts share, so that sections can be compared: the days
// of the rows' span, the span itself, and the most alerts of any day.
struct Scale {
  int64_t first = 0, last = 0;       // microseconds
  int64_t firstDay = 0, lastDay = 0;  // days since the epoch
  size_t most = 0;
};

Scale ScaleOf(const std::vector<PageSituation>& situations) {
  Scale scale;
  scale.first = INT64_MAX;
  scale.last = INT64_MIN;
  for (const PageSituation& s : situations) {
    if (s.first <= s.last) {
      scale.first = std::min(scale.first, s.first);
      scale.last = std::max(scale.last, s.last);
    }
    for (const auto& d : s.days) scale.most = std::max({scale.most, d.second.first, d.second.second});
  }
  if (scale.first > scale.last) scale.first = scale.last = 0;  // no time seen
  scale.firstDay = AlertTally::DayOf(scale.first);
  scale.lastDay = AlertTally::DayOf(scale.last);
  for (const PageSituation& s : situations) {
    if (!s.days.empty()) {
      scale.firstDay = std::min(scale.firstDay, s.days.begin()->first);
      scale.lastDay = std::max(scale.lastDay, s.days.rbegin()->first);
    }
  }
  return scale;
}

// The alerts opened on `day`, before and after; none on a day the map lacks.
std::pair<size_t, size_t> AlertsOn(const PageSituation& s, int64_t day) {
  auto found = s.days.find(day);
  return found == s.days.end() ? std::pair<size_t, size_t>(0, 0) : found->second;
}

// The legend: what tells before from after, by fill as well as colour.
void Legend(bool diff, int y) {
  std::cout << "<g class=\"legend\">";
  auto entry = [&](double x, const char* kind, const char* label) {
    std::cout << "<rect class=\"" << kind << "\" x=\"" << Number(x) << "\" y=\"" << y - 9 << "\" width=\"12\" height=\"10\"/>"
              << "<text x=\"" << Number(x + 16) << "\" y=\"" << y << "\">" << label << "</text>";
  };
  if (diff) {
    entry(kRight - 190, "before", "before (OLD)");
    entry(kRight - 90, "after", "after (NEW)");
  } else {
    entry(kRight - 60, "alerts", "alerts");
  }
  std::cout << "</g>\n";
}

// Bars of alerts opened each day of the span, zero days included: before
// outlined, after filled, side by side; a scale of counts at the left and
// dates below, as many as fit apart.
void DayChart(const PageSituation& s, const Scale& scale, bool diff) {
  const int top = 30, base = 170, height = base + 30;
  int64_t step = Nice(std::max<double>(static_cast<double>(scale.most), 1) / 4);
  int64_t most = std::max<int64_t>(step, (static_cast<int64_t>(scale.most) + step - 1) / step * step);
  size_t count = static_cast<size_t>(scale.lastDay - scale.firstDay + 1);
  double slot = static_cast<double>(kRight - kLeft) / static_cast<double>(count);
  auto y = [&](double value) { return base - (base - top) * value / static_cast<double>(most); };
  std::cout << "<svg class=\"days\" role=\"img\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
            << kWidth << " " << height << "\"><title>alerts opened each day</title>\n"
            << "<text class=\"axis-title\" x=\"0\" y=\"12\">alerts opened a day</text>\n";
  Legend(diff, 12);
  std::cout << "<g class=\"axis y\"><line x1=\"" << kLeft << "\" y1=\"" << top << "\" x2=\"" << kLeft << "\" y2=\"" << base
            << "\"/>";
  for (int64_t tick = 0; tick <= most; tick += step) {
    std::cout << "<line x1=\"" << kLeft - 4 << "\" y1=\"" << Number(y(static_cast<double>(tick))) << "\" x2=\"" << kLeft
              << "\" y2=\"" << Number(y(static_cast<double>(tick))) << "\"/><text x=\"" << kLeft - 7 << "\" y=\""
              << Number(y(static_cast<double>(tick)) + 4) << "\" text-anchor=\"end\">" << tick << "</text>";
  }
  std::cout << "</g>\n";
  double bar = std::max(slot * (diff ? 0.4 : 0.7), 0.5);
  size_t every = static_cast<size_t>(std::ceil((10 * kCharWidth + kLabelGap) / slot));
  std::cout << "<g class=\"axis x\"><line x1=\"" << kLeft << "\" y1=\"" << base << "\" x2=\"" << kRight << "\" y2=\""
            << base << "\"/>";
  for (size_t i = 0; i < count; i += every) {
    double middle = kLeft + slot * (static_cast<double>(i) + 0.5);
    std::cout << "<line x1=\"" << Number(middle) << "\" y1=\"" << base << "\" x2=\"" << Number(middle) << "\" y2=\""
              << base + 4 << "\"/><text x=\"" << Number(middle) << "\" y=\"" << base + 17
              << "\" text-anchor=\"middle\">" << AlertTally::DateOf(scale.firstDay + static_cast<int64_t>(i))
              << "</text>";
  }
  std::cout << "</g>\n";
  for (size_t i = 0; i < count; ++i) {
    int64_t day = scale.firstDay + static_cast<int64_t>(i);
    std::pair<size_t, size_t> alerts = AlertsOn(s, day);
    double x = kLeft + slot * static_cast<double>(i) + (slot - bar * (diff ? 2 : 1)) / 2;
    auto rect = [&](double left, size_t value, const char* kind) {
      double h = base - y(static_cast<double>(value));
      std::cout << "<rect class=\"" << kind << "\" x=\"" << Number(left) << "\" y=\"" << Number(base - h) << "\" width=\""
                << Number(bar) << "\" height=\"" << Number(h) << "\"><title>" << AlertTally::DateOf(day) << ": " << value
                << " " << kind << "</title></rect>\n";
    };
    if (diff) rect(x, alerts.first, "before");
    rect(diff ? x + bar : x, alerts.second, diff ? "after" : "alerts");
  }
  std::cout << "</svg>\n";
}

// Ticks of a time axis over the span: the first step of a few, from ten
// minutes to ten years, whose labels fit apart. Over less than three days a
// label is a clock, with its date where it is the first or falls on
// midnight; over more, a date.
void TimeAxis(const Scale& scale, int left, int y) {
  double span = static_cast<double>(std::max<int64_t>(scale.last - scale.first, 1));
  bool withinDays = scale.last - scale.first < 3 * kDay;
  double room = ((withinDays ? 16 : 10) * kCharWidth + kLabelGap) / (kRight - left);
  int64_t step = 0;
  for (int64_t candidate : {10 * kMinute, 30 * kMinute, kHour, 3 * kHour, 6 * kHour, 12 * kHour, kDay, 2 * kDay,
                            7 * kDay, 14 * kDay, 30 * kDay, 91 * kDay, 182 * kDay, 365 * kDay, 3650 * kDay}) {
    if (!withinDays && candidate < kDay) continue;  // dates alone, one to a day at most
    step = candidate;
    if (static_cast<double>(candidate) / span >= room) break;
  }
  // Ticks fall on whole steps of the day (or on midnights, for steps of days).
  int64_t origin = AlertTally::DayOf(scale.first) * kDay;
  int64_t tick = step < kDay ? origin + (scale.first - origin + step - 1) / step * step
                             : (scale.first == origin ? origin : origin + kDay);
  std::cout << "<g class=\"axis x\"><line x1=\"" << left << "\" y1=\"" << y << "\" x2=\"" << kRight << "\" y2=\"" << y
            << "\"/>";
  bool firstLabel = true;
  for (; tick <= scale.last; tick += step) {
    double x = left + (kRight - left) * static_cast<double>(tick - scale.first) / span;
    bool midnight = tick == AlertTally::DayOf(tick) * kDay;
    std::string label = AlertTally::DateOf(AlertTally::DayOf(tick));
    if (withinDays && !midnight) label = firstLabel ? label + " " + Clock(tick) : Clock(tick);
    if (withinDays && midnight) label += " 00:00";
    std::cout << "<line x1=\"" << Number(x) << "\" y1=\"" << y << "\" x2=\"" << Number(x) << "\" y2=\"" << y + 4
              << "\"/><text x=\"" << Number(x) << "\" y=\"" << y + 17 << "\" text-anchor=\"middle\">" << label
              << "</text>";
    firstLabel = false;
  }
  std::cout << "</g>\n<text class=\"axis-title\" x=\"" << kRight << "\" y=\"" << y + 34
            << "\" text-anchor=\"end\">time (UTC)</text>\n";
}

// Each series under its name, over the span: its alerts before on a lane
// labelled before, after on one labelled after; a time axis below.
void Timeline(const PageSituation& s, const Scale& scale, bool diff) {
  const int lane = 16, name = 16, gap = 8, left = kLeft;
  int lanes = diff ? 2 : 1;
  int y = 24;
  int height = y + static_cast<int>(s.series.size()) * (name + lanes * lane + gap) + 44;
  double span = static_cast<double>(std::max<int64_t>(scale.last - scale.first, 1));
  std::cout << "<svg class=\"timeline\" role=\"img\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
            << kWidth << " " << height << "\"><title>alerts over time</title>\n";
  Legend(diff, 12);
  for (const PageSeries& p : s.series) {
    std::cout << "<text class=\"series-name\" x=\"0\" y=\"" << y + name - 4 << "\">" << XmlEscaped(Cut(p.name, kLabelCharacters))
              << "<title>" << XmlEscaped(p.name) << "</title></text>\n";
    y += name;
    auto draw = [&](const std::vector<std::pair<int64_t, int64_t>>& intervals, const char* kind, const char* label) {
      if (label != nullptr) std::cout << "<text class=\"lane\" x=\"6\" y=\"" << y + lane - 4 << "\">" << label << "</text>";
      for (const auto& i : intervals) {
        double x = left + (kRight - left) * static_cast<double>(i.first - scale.first) / span;
        double w = std::max((kRight - left) * static_cast<double>(i.second - i.first) / span, 2.0);
        std::cout << "<rect class=\"" << kind << "\" x=\"" << Number(x) << "\" y=\"" << y + 2 << "\" width=\""
                  << Number(w) << "\" height=\"" << lane - 4 << "\"/>";
      }
      std::cout << "\n";
      y += lane;
    };
    if (diff) {
      draw(p.oldIntervals, "before", "before");
      draw(p.newIntervals, "after", "after");
    } else {
      draw(p.newIntervals, "alerts", nullptr);
    }
    y += gap;
  }
  TimeAxis(scale, left, y);
  std::cout << "</svg>\n";
  // A lane keeps a series' first alerts only; the page says whose are not all drawn.
  for (const PageSeries& p : s.series) {
    bool oldCut = diff && p.old > p.oldIntervals.size(), newCut = p.now > p.newIntervals.size();
    if (!oldCut && !newCut) continue;
    std::cout << "<p class=\"cut\">" << XmlEscaped(p.name) << ": ";
    if (diff)
      std::cout << "the first " << p.oldIntervals.size() << " of " << p.old << " alerts before and the first "
                << p.newIntervals.size() << " of " << p.now << " after are drawn";
    else
      std::cout << "the first " << p.newIntervals.size() << " of " << p.now << " alerts are drawn";
    std::cout << "</p>\n";
  }
}

// The page's first part: every situation with its alerts, the ones that
// change most first (for run, the most alerts), each linking to its section.
void Overview(bool diff, const std::vector<PageSituation>& situations) {
  std::vector<size_t> order(situations.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto change = [&](size_t i) {
    const PageSituation& s = situations[i];
    return diff ? std::max(s.oldAlerts, s.newAlerts) - std::min(s.oldAlerts, s.newAlerts) : s.newAlerts;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return change(a) > change(b); });
  std::cout << "<section class=\"overview\"><h2>Overview</h2>\n<table class=\"overview\"><tr><th>situation</th>"
            << (diff ? "<th>before</th><th>after</th><th>change</th>" : "<th>alerts</th><th>a day</th>")
            << "<th>" << (diff ? "changes most" : "flaps most") << "</th></tr>\n";
  for (size_t i : order) {
    const PageSituation& s = situations[i];
    std::cout << "<tr" << Attribute("data-situation", s.name) << Attribute("data-old", std::to_string(s.oldAlerts))
              << Attribute("data-new", std::to_string(s.newAlerts)) << "><td><a href=\"#s" << i + 1 << "\">"
              << XmlEscaped(s.name) << "</a></td>";
    if (diff) {
      long delta = static_cast<long>(s.newAlerts) - static_cast<long>(s.oldAlerts);
      std::cout << "<td>" << s.oldAlerts << "</td><td>" << s.newAlerts << "</td><td>" << (delta > 0 ? "+" : "") << delta
                << "</td>";
    } else {
      std::cout << "<td>" << s.newAlerts << "</td><td>" << AlertTally::RateText(s.newPerDay) << "</td>";
    }
    std::cout << "<td>";
    if (!s.series.empty()) {
      const PageSeries& p = s.series.front();
      std::cout << XmlEscaped(Cut(p.name, kLabelCharacters)) << " ("
                << (diff ? std::to_string(p.old) + " &#8594; " + std::to_string(p.now) : std::to_string(p.now)) << ")";
    }
    std::cout << "</td></tr>\n";
  }
  std::cout << "</table></section>\n";
}

}  // namespace

void WritePage(const std::string& title, bool diff, const std::vector<std::string>& notes,
               const std::vector<PageSituation>& situations) {
  // Marks and text have at least 3:1 contrast on white (#595959 is 7:1, #1f5fbf 6:1, #222 16:1).
  std::cout << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << XmlEscaped(title)
            << "</title>\n<style>body{font:14px sans-serif;margin:2em;color:#222;background:#fff}"
               "svg{display:block;margin:1em 0}svg text{font:11px sans-serif;fill:#222}"
               ".axis line{stroke:#595959;stroke-width:1}.before{fill:#fff;stroke:#595959;stroke-width:1}"
               ".after,.alerts{fill:#1f5fbf}.series-name{font-weight:bold}"
               "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #767676;padding:2px 8px;"
               "text-align:right}td:first-child,th:first-child{text-align:left}a{color:#1f5fbf}"
               ".notes{border:2px solid #b00020;padding:.5em 1em .5em 2em;color:#b00020}</style></head><body>\n<h1>"
            << XmlEscaped(title) << "</h1>\n";
  if (!notes.empty()) {
    std::cout << "<ul class=\"notes\" role=\"alert\">\n";
    for (const std::string& note : notes) std::cout << "<li>" << XmlEscaped(note) << "</li>\n";
    std::cout << "</ul>\n";
  }
  Scale scale = ScaleOf(situations);
  Overview(diff, situations);
  for (size_t i = 0; i < situations.size(); ++i) {
    const PageSituation& s = situations[i];
    std::cout << "<section class=\"situation\" id=\"s" << i + 1 << "\"" << Attribute("data-situation", s.name)
              << Attribute("data-old", std::to_string(s.oldAlerts)) << Attribute("data-new", std::to_string(s.newAlerts))
              << ">\n<h2>" << XmlEscaped(s.name) << ": " << XmlEscaped(s.condition) << "</h2>\n<p class=\"totals\">";
    if (diff) {
      std::cout << s.oldAlerts << " alerts before, " << s.newAlerts << " after (" << AlertTally::RateText(s.oldPerDay)
                << " and " << AlertTally::RateText(s.newPerDay) << " a day)";
    } else {
      std::cout << s.newAlerts << " alerts (" << AlertTally::RateText(s.newPerDay) << " a day)";
    }
    std::cout << "</p>\n";
    if (s.oldAlerts == 0 && s.newAlerts == 0) {
      std::cout << "<p class=\"none\">No alert in the rows' span" << (diff ? ", before or after" : "")
                << ".</p>\n</section>\n";
      continue;
    }
    DayChart(s, scale, diff);
    std::cout << "<table class=\"days\"><tr><th>day</th>" << (diff ? "<th>before</th><th>after</th>" : "<th>alerts</th>")
              << "</tr>\n";
    for (int64_t day = scale.firstDay; day <= scale.lastDay; ++day) {
      std::pair<size_t, size_t> alerts = AlertsOn(s, day);
      std::string date = AlertTally::DateOf(day);
      std::cout << "<tr" << Attribute("data-day", date);
      if (diff) std::cout << Attribute("data-old", std::to_string(alerts.first));
      std::cout << Attribute("data-new", std::to_string(alerts.second)) << "><td>" << date << "</td>";
      if (diff) std::cout << "<td>" << alerts.first << "</td>";
      std::cout << "<td>" << alerts.second << "</td></tr>\n";
    }
    std::cout << "</table>\n";
    if (!s.series.empty()) {
      std::cout << "<h3>" << XmlEscaped(s.seriesTitle) << "</h3>\n";
      Timeline(s, scale, diff);
      std::cout << "<table class=\"series\"><tr><th>series</th>"
                << (diff ? "<th>before</th><th>after</th><th>first row that differs</th>" : "<th>alerts</th>")
                << "</tr>\n";
      for (const PageSeries& p : s.series) {
        std::cout << "<tr" << Attribute("data-series", p.name);
        if (diff) std::cout << Attribute("data-old", std::to_string(p.old)) << Attribute("data-row", std::to_string(p.row));
        std::cout << Attribute("data-new", std::to_string(p.now)) << "><td>" << XmlEscaped(p.name) << "</td>";
        if (diff) std::cout << "<td>" << p.old << "</td>";
        std::cout << "<td>" << p.now << "</td>";
        if (diff) std::cout << "<td>" << p.row << "</td>";
        std::cout << "</tr>\n";
      }
      std::cout << "</table>\n";
    }
    std::cout << "</section>\n";
  }
  std::cout << "</body></html>\n";
}
