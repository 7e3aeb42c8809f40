/*
 * Holds back the findings that a silence covers, then reports on the silences themselves. One pass
 * indexes the readable silences by element, a second keeps the unsilenced findings and marks the
 * silences that matched, and a third turns unreadable, unknown, expired or unmatched silences into
 * findings at their own comments. Those are appended after the filtering, so no silence can hold
 * them back.
 */
#include "findings/findings.h"

#include <time.h>

#include <algorithm>
#include <unordered_map>

#include "base/shown.h"
#include "base/suggest.h"

std::string Today() {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &parts);
  return day;
}

size_t ApplySilences(const Reading& reading, const std::string& today, const Scope& scope, Findings* findings) {
  std::vector<std::string> ids;
  for (const Check& check : Checks()) ids.push_back(check.id);
  std::vector<bool> used(reading.silences.size(), false);
  // The silences of each element, the one after them or the one they open, so
  // that a finding meets only its element's.
  std::unordered_map<const void*, std::vector<size_t>> byElement;
  for (size_t s = 0; s < reading.silences.size(); ++s) {
    const SilenceSeen& silence = reading.silences[s];
    if (!silence.malformed.empty()) continue;
    if (silence.element != nullptr) byElement[silence.element].push_back(s);
    // Where both pointers name one element, the silence is listed there once.
    if (silence.parent != nullptr && silence.parent != silence.element) byElement[silence.parent].push_back(s);
  }
  std::vector<Finding> kept;
  for (Finding& f : findings->all) {
    bool silenced = false;
    auto found = f.element != nullptr ? byElement.find(f.element) : byElement.end();
    if (found != byElement.end()) {
      for (size_t s : found->second) {
        const SilenceSeen& silence = reading.silences[s];
        if (silence.check != f.check->id) continue;
        // Marked even when its day has passed, so that the expiry message can tell whether a
        // finding came back.
        used[s] = true;
        // Year-first days compare as text in date order, and the last day still silences. One
        // silence in force is enough, whatever expired ones share the element.
        silenced = silenced || today <= silence.until;
      }
    }
    if (!silenced) kept.push_back(std::move(f));
  }
  // Taken before silence findings join the list, so it counts dropped findings only.
  size_t silenced = findings->all.size() - kept.size();
  findings->all = std::move(kept);
  for (size_t s = 0; s < reading.silences.size(); ++s) {
    const SilenceSeen& silence = reading.silences[s];
    bool known = std::find(ids.begin(), ids.end(), silence.check) != ids.end();
    // Unknown IDs are caught here first: CheckOf below is asked only for IDs that Checks lists.
    if (!silence.malformed.empty() || !known) {
      if (!scope.file) continue;
    } else if (!scope.file && !scope.Covers(CheckOf(silence.check))) {
      continue;
    }
    if (!silence.malformed.empty()) {
      findings->At(silence.line, silence.column, "silence/malformed", silence.malformed, silence.source);
    } else if (!known) {
      std::string suggestion = Suggest(silence.check, ids);
      findings->At(silence.line, silence.column, "silence/malformed",
                   "the silence names no check " + Shown(silence.check) +
                       (suggestion.empty() ? "" : "; did you mean " + suggestion + "?") +
                       " (vemcth check --list-checks lists them)",
                   silence.source);
    } else if (today > silence.until) {
      findings->At(silence.line, silence.column, "silence/expired",
                   "the silence of " + silence.check + " ended on " + silence.until +
                       (used[s] ? ", and its finding is shown again" : ""),
                   silence.source);
    } else if (!used[s] && scope.Covers(CheckOf(silence.check))) {
      // A scope that includes the file is not enough here: a command that could not make the
      // check's finding cannot tell that its silence is idle.
      findings->At(silence.line, silence.column, "silence/unused",
                   "the silence of " + silence.check + " silences nothing: " +
                       (silence.element != nullptr || silence.parent != nullptr
                            ? Describe(silence.element != nullptr ? *silence.element : *silence.parent) +
                                  " has no such finding"
                            : std::string("no element follows or encloses it")),
                   silence.source);
    }
  }
  return silenced;
}
