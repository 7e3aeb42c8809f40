// What check finds in a threshold file, each rule written once beside what
// the module's reader saw and what the walk will do (rules.h): the finders
// commands/check.cpp runs over one loaded file, each adding its findings.
#ifndef VEMCTH_TOOL_FINDINGS_FINDERS_H_
#define VEMCTH_TOOL_FINDINGS_FINDERS_H_

#include <map>
#include <set>
#include <string>

#include "check/session.h"
#include "findings/findings.h"
#include "load/reading.h"

// What the reader's report of each element says.
void FindInElements(const Reading& reading, Findings* findings);

// What the walk will do with each key and threshold, as its rules say: a key
// the walk can go through without writing (rows keep the previous row's
// thresholds), keys that never apply, values that never match or are not
// what they look like, a threshold given twice. With --situation, the first
// holds per compared column (`compared`, by tree): a key that writes some of
// them and not another lets a row keep that one from the row before it.
void FindInTrees(const Reading& reading, const vemcth::Registry& registry, const standin::TableAgent& agent,
                 const std::map<const ConfigThreshKey*, std::set<std::string>>& compared, Findings* findings);

// Siblings after an element at which the walk ends for every row.
void FindUnreachable(const Reading& reading, const vemcth::Registry& registry, Findings* findings);

// The root the registry gives for `name`, through the module's lookup as an agent asks.
const AbstractConfigThresh* Lookup(const vemcth::Registry* registry, const std::string& name);

// Names defined more than once: which one the host's registry finds is its own choice.
void FindDuplicates(const Reading& reading, const vemcth::Registry& registry,
                    const std::map<std::string, const AbstractConfigThresh*>& found, Findings* findings);

// Converts each threshold of the situation's tree as its predicate will, and
// reports those that fail at every row, with what they make unreachable.
void FindConversions(Session& session, const Situation& s, Findings* findings);

#endif  // VEMCTH_TOOL_FINDINGS_FINDERS_H_
