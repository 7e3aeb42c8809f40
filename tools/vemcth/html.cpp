/*
 * Writes the page straight to std::cout as it goes, from figures the caller has already counted.
 * For each situation WritePage gives the totals, the day chart and its table, then, if there are
 * series, the timeline and its table. With `diff` both sides are drawn; without it the charts and
 * tables use the after figures alone. Each chart is scaled to its own situation, by the busiest
 * day or the rows' span, so bar sizes in two situations do not compare.
 */
#include "html.h"

#include <stdio.h>

#include <algorithm>
#include <iostream>

#include "alerts.h"
#include "shown.h"

namespace {

// The width of both drawings, in pixels and in viewBox units alike, so one unit is one pixel.
const int kWidth = 720;

// A coordinate of the drawing.
std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Attribute(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + XmlEscaped(value) + "\"";
}

// Bars of alerts opened each day: before in grey, after in blue, side by side.
void DayChart(const PageSituation& s, bool diff) {
  // The 20 units under the base line hold the day labels.
  const int height = 160, base = height - 20;
  // Starts at 1, so that days without alerts divide by 1 and not by 0; both sides share this
  // scale, so before and after compare.
  size_t most = 1;
  for (const auto& d : s.days) most = std::max({most, d.second.first, d.second.second});
  size_t count = std::max<size_t>(s.days.size(), 1);
  // The 40 units are 30 to the left of the first bar and 10 at the right edge; ten days get slots
  // of 68.
  double slot = static_cast<double>(kWidth - 40) / static_cast<double>(count);
  std::cout << "<svg class=\"days\" role=\"img\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
            << kWidth << " " << height << "\"><title>alerts a day</title>\n";
  size_t i = 0;
  for (const auto& d : s.days) {
    double x = 30 + slot * static_cast<double>(i++);
    // Two bars of slot / 2.5 fill four fifths of a slot: with 68, each is 27.2 wide. A single bar
    // takes two thirds. Over a long span a bar still gets one unit, so it does not vanish.
    double bar = std::max(slot / (diff ? 2.5 : 1.5), 1.0);
    auto rect = [&](double left, size_t value, const char* kind) {
      // The busiest day reaches 130 of the 140 units above the base. With `most` 4, a value of 2
      // is 65 high and starts at y 75, since SVG counts y downwards.
      double h = static_cast<double>(base - 10) * static_cast<double>(value) / static_cast<double>(most);
      std::cout << "<rect class=\"" << kind << "\" x=\"" << Number(left) << "\" y=\"" << Number(base - h)
                << "\" width=\"" << Number(bar) << "\" height=\"" << Number(h) << "\"><title>"
                << XmlEscaped(AlertTally::DateOf(d.first)) << ": " << value << " " << kind << "</title></rect>\n";
    };
    if (diff) rect(x, d.second.first, "before");
    rect(diff ? x + bar : x, d.second.second, diff ? "after" : "alerts");
    std::cout << "<text x=\"" << Number(x) << "\" y=\"" << height - 5 << "\">" << XmlEscaped(AlertTally::DateOf(d.first))
              << "</text>\n";
  }
  std::cout << "<line x1=\"25\" y1=\"" << base << "\" x2=\"" << kWidth - 5 << "\" y2=\"" << base << "\"/></svg>\n";
}

// Each series on a lane of its own over the rows' span: its alerts before above, after below.
void Timeline(const PageSituation& s, bool diff) {
  const int lane = 14, gap = 10, left = 220;
  int rows = diff ? 2 : 1;
  // Must agree with the step of `y` at the end of the loop: for diff each series takes 2 * 14 + 10
  // = 38, so three need 124 with the margin.
  int height = static_cast<int>(s.series.size()) * (rows * lane + gap) + 10;
  // Rows that all share one time give a span of 0, which would divide by zero below.
  double span = s.last > s.first ? static_cast<double>(s.last - s.first) : 1;
  std::cout << "<svg class=\"timeline\" role=\"img\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
            << kWidth << " " << height << "\"><title>alerts over time</title>\n";
  int y = 5;
  for (const PageSeries& p : s.series) {
    std::cout << "<text x=\"0\" y=\"" << y + lane - 3 << "\">" << XmlEscaped(p.name) << "</text>\n";
    auto lanes = [&](const std::vector<std::pair<int64_t, int64_t>>& intervals, int top, const char* kind) {
      for (const auto& i : intervals) {
        // Time runs over 490 units, from 220 to 710; an alert that opens a quarter of the way
        // through the span starts at 342.5.
        double x = left + (kWidth - left - 10) * static_cast<double>(i.first - s.first) / span;
        // An alert that opens and closes on the same row has no length, so it gets two units to
        // stay visible.
        double w = std::max((kWidth - left - 10) * static_cast<double>(i.second - i.first) / span, 2.0);
        std::cout << "<rect class=\"" << kind << "\" x=\"" << Number(x) << "\" y=\"" << top << "\" width=\""
                  << Number(w) << "\" height=\"" << lane - 2 << "\"/>\n";
      }
    };
    if (diff) {
      lanes(p.oldIntervals, y, "before");
      lanes(p.newIntervals, y + lane, "after");
    } else {
      lanes(p.newIntervals, y, "alerts");
    }
    y += rows * lane + gap;
  }
  std::cout << "</svg>\n";
}

}  // namespace

void WritePage(const std::string& title, bool diff, const std::vector<PageSituation>& situations) {
  std::cout << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << XmlEscaped(title)
            << "</title>\n<style>body{font:14px sans-serif;margin:2em;color:#222}svg{display:block;margin:1em 0}"
               "svg text{font:11px sans-serif;fill:#444}line{stroke:#888}.before{fill:#aaa}.after,.alerts{fill:#2a6fdb}"
               "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:2px 8px;"
               "text-align:right}td:first-child,th:first-child{text-align:left}</style></head><body>\n<h1>"
            << XmlEscaped(title) << "</h1>\n";
  for (const PageSituation& s : situations) {
    // The section carries both counts in either mode; the table rows below carry data-old for diff
    // only.
    std::cout << "<section class=\"situation\"" << Attribute("data-situation", s.name) << Attribute("data-old", std::to_string(s.oldAlerts))
              << Attribute("data-new", std::to_string(s.newAlerts)) << ">\n<h2>" << XmlEscaped(s.name) << ": "
              << XmlEscaped(s.condition) << "</h2>\n<p class=\"totals\">";
    if (diff) {
      std::cout << s.oldAlerts << " alerts before, " << s.newAlerts << " after (" << AlertTally::RateText(s.oldPerDay)
                << " and " << AlertTally::RateText(s.newPerDay) << " a day)";
    } else {
      std::cout << s.newAlerts << " alerts (" << AlertTally::RateText(s.newPerDay) << " a day)";
    }
    std::cout << "</p>\n";
    DayChart(s, diff);
    std::cout << "<table class=\"days\"><tr><th>day</th>" << (diff ? "<th>before</th><th>after</th>" : "<th>alerts</th>")
              << "</tr>\n";
    // The map is ordered by day number, so the table and the chart above list the days in the same
    // order, oldest first.
    for (const auto& d : s.days) {
      std::string day = AlertTally::DateOf(d.first);
      std::cout << "<tr" << Attribute("data-day", day);
      if (diff) std::cout << Attribute("data-old", std::to_string(d.second.first));
      std::cout << Attribute("data-new", std::to_string(d.second.second)) << "><td>" << XmlEscaped(day) << "</td>";
      if (diff) std::cout << "<td>" << d.second.first << "</td>";
      std::cout << "<td>" << d.second.second << "</td></tr>\n";
    }
    std::cout << "</table>\n";
    // Without series the heading, timeline and table are left out together, so no empty drawing
    // appears.
    if (!s.series.empty()) {
      std::cout << "<h3>" << XmlEscaped(s.seriesTitle) << "</h3>\n";
      Timeline(s, diff);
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
