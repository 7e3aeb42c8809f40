// vemcth test --record: the rows through a threshold file as run checks
// them, written as a test file whose every row expects what it gets today.
#include <filesystem>
#include <iostream>
#include <set>

#include "base/fail.h"
#include "base/files.h"
#include "base/shown.h"
#include "check/session.h"
#include "commands/commands.h"
#include "vem32.h"
#include "yaml-cpp/yaml.h"

// test --record: the rows through the file as run checks them, written as a
// test file whose every row expects the thresholds in force and the firing
// it gets today, so that the file passes now and fails when a change alters
// what a row gets. The threshold file is named relative to the test file.
int RecordTests(const TestOptions& options) {
  if (options.thresholds.empty() || options.rows.empty() || options.situations.empty()) {
    return Fail("test --record needs --thresholds, --rows and --situation");
  }
  std::string refused = RefusedOutput(options.record, {options.thresholds, options.rows});
  if (!refused.empty()) return Fail("test --record: " + refused);
  Session session;
  if (!session.PrepareRows(options.situations, options.rows, options.thresholds, options.by, options.time)) {
    return Fail(session.error());
  }
  if (options.thresholds == "-") return Fail("test --record needs a threshold file a test file can name, not -");
  std::error_code failed;
  std::filesystem::path where = std::filesystem::absolute(options.record, failed).parent_path();
  std::filesystem::path named = std::filesystem::relative(std::filesystem::absolute(options.thresholds, failed), where, failed);
  if (failed || named.empty()) named = std::filesystem::absolute(options.thresholds, failed);

  YAML::Emitter out;
  // Editors find the test file's schema from its first line: the installed one, or the source tree's.
  std::string schemas = BesideProgram({VEMCTH_INSTALLED_SCHEMAS, "../../docs"}, "vemcth-test.schema.json");
  if (!schemas.empty()) out << YAML::Comment("yaml-language-server: $schema=file://" + schemas + "/vemcth-test.schema.json");
  if (!schemas.empty()) out << YAML::Newline;
  out << YAML::Comment("What each row gets today (vemcth test --record); vemcth test fails when a change alters it.");
  out << YAML::BeginMap << YAML::Key << "thresholds" << YAML::Value << named.string();
  out << YAML::Key << "situations" << YAML::Value << YAML::BeginMap;
  for (const std::unique_ptr<Situation>& s : session.situations) {
    out << YAML::Key << s->name << YAML::Value << s->condition;
  }
  out << YAML::EndMap << YAML::Key << "columns" << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const auto& column : session.agent.columns()) {
    out << column.name + ":" + standin::ColumnTypeName(column.type);
  }
  out << YAML::EndSeq;
  if (!options.by.empty()) out << YAML::Key << "by" << YAML::Value << YAML::Flow << options.by;
  // The rows are written in the order they were checked: with a time column, time order.
  if (!options.time.empty()) out << YAML::Key << "time" << YAML::Value << options.time;
  out << YAML::Key << "rows" << YAML::Value << YAML::BeginSeq;
  std::string stopped;  // why the rows stopped, if they did
  if (!session.rows().Rewind(&stopped)) return Fail(stopped);
  while (session.rows().Next(&stopped)) {
    out << YAML::BeginMap << YAML::Key << "values" << YAML::Value << YAML::Flow << YAML::BeginMap;
    const std::vector<std::string>& texts = session.rows().texts();
    for (size_t c = 0; c < session.agent.columns().size(); ++c) {
      out << YAML::Key << session.agent.columns()[c].name << YAML::Value << texts[c];
    }
    out << YAML::EndMap << YAML::Key << "expect" << YAML::Value << YAML::BeginMap;
    for (size_t si = 0; si < session.situations.size(); ++si) {
      Situation& s = *session.For(si);
      session.Check(&s);
      out << YAML::Key << s.name << YAML::Value << YAML::Flow << YAML::BeginMap;
      out << YAML::Key << "thresholds" << YAML::Value << YAML::BeginMap;
      std::set<std::string> said;
      for (const standin::Comparison& c : s.compared()) {
        if (!said.insert(c.column).second) continue;
        out << YAML::Key << c.column << YAML::Value << standin::FormatValue(c.threshold);
      }
      out << YAML::EndMap << YAML::Key << "fires" << YAML::Value << s.fires << YAML::EndMap;
    }
    out << YAML::EndMap << YAML::EndMap;
  }
  if (!stopped.empty()) return Fail(stopped);
  out << YAML::EndSeq << YAML::EndMap;
  std::string error;
  if (!WriteWhole(options.record, std::string(out.c_str()) + "\n", &error)) return Fail(error);
  size_t count = session.situations.size();
  std::cout << "recorded " << Grouped(session.rows().count()) << (session.rows().count() == 1 ? " row" : " rows") << " of "
            << Grouped(count) << (count == 1 ? " situation" : " situations") << " in " << Shown(options.record) << "\n";
  return session.SayRowFindings();
}
