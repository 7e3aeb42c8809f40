#include "apply.h"

#include <stdlib.h>

#include <memory>

#include "predicate_model.h"
#include "table_agent.h"
#include "module_reset.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

int32_t LoadAndApply(const std::string& path) {
  VEM_ResetForTesting();
  setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
  int32_t status = VEM_InitializePredicateParser();
  TableAgent agent;
  agent.AddColumn("MOUNT", ZOV_ColumnType::kText);
  agent.AddColumn("FREE_PCT", ZOV_ColumnType::kInteger);
  agent.AddColumn("X", ZOV_ColumnType::kDecimal);
  agent.AddColumn("K", ZOV_ColumnType::kText);
  agent.AddRow({"/tmp", "15", "0.5", "v"}, nullptr);
  agent.AddRow({"/var", "3", "-2", ""}, nullptr);
  agent.AddRow({"", "-1", "1e300", "1"}, nullptr);
  std::string error;
  for (ConfigThreshKey* root : VEM_RegisteredForTesting()) {
    ZOV_Comparisons* condition =
        ZOV_CompileCondition(agent, "FREE_PCT < 10 AND X >= 0 AND MOUNT != 'a' AND K == 'v'", &error);
    ZOV_ConfigurablePredicate wrapper(new ZOV_Predicate(condition), root);
    for (size_t row = 0; row < agent.RowCount(); ++row) wrapper.CheckForException(&agent, agent.Row(row));
  }
  VEM_ResetForTesting();
  return status;
}
