/*
 * Drives the loader and the tree walk end to end on bytes held in memory. The bytes are loaded
 * into a registry local to the call, and each root found there is wrapped around a freshly
 * compiled condition and checked against three fixed rows.
 */
#include "apply.h"

#include <stdlib.h>

#include <memory>

#include "predicate_model.h"
#include "table_agent.h"
#include "loader.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

int32_t LoadAndApply(const char* bytes, size_t size) {
  std::unique_ptr<vemcth::Registry> registry(vemcth::Registry::Create());
  if (registry == nullptr) return VEM_STATUS_NO_STORAGE;
  vemcth::MemorySource source("input.xml", bytes, size);
  // The status is kept for the caller but doesn't end the run: roots that were registered are
  // applied even when it reports a failure.
  int32_t status = vemcth::Load(&source, registry.get(), nullptr);
  standin::TableAgent agent;
  agent.AddColumn("MOUNT", standin::ColumnType::kText);
  agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
  agent.AddColumn("X", standin::ColumnType::kDecimal);
  agent.AddColumn("K", standin::ColumnType::kText);
  // On their own values the rows miss the condition for different reasons: 15 is not below 10, -2
  // is not at least 0, and the last row's K is '1'.
  agent.AddRow({"/tmp", "15", "0.5", "v"}, nullptr);
  agent.AddRow({"/var", "3", "-2", ""}, nullptr);
  agent.AddRow({"", "-1", "1e300", "1"}, nullptr);
  std::string error;
  for (ConfigThreshKey* root : *registry) {
    standin::Condition* condition =
        standin::CompileCondition(agent, "FREE_PCT < 10 AND X >= 0 AND MOUNT != 'a' AND K == 'v'", &error);
    // Lives for one turn of the loop, so it is gone before the registry, declared first, releases
    // the roots.
    ZOV_ConfigurablePredicate wrapper(new standin::ConditionPredicate(condition), root);
    for (size_t row = 0; row < agent.RowCount(); ++row) wrapper.CheckForException(&agent, agent.Row(row));
  }
  return status;
}
