// The tree the module registered for a situation, lined up with the elements
// of the file: what explain and test print for each node.
#ifndef VEMCTH_TOOL_TREE_VIEW_H_
#define VEMCTH_TOOL_TREE_VIEW_H_

#include <string>
#include <vector>

#include "module.h"
#include "scan.h"

struct NodeView {
  const AbstractConfigThresh* node;
  size_t line;    // 0 when the file and the tree cannot be lined up
  size_t column;  // of the element's start tag, with the line
  int depth;    // the root is 0
  std::string element;  // e.g. "key MOUNT=/tmp", "threshold FREE_PCT 25"
};

// The root first, then the nodes in document order.
std::vector<NodeView> ViewTree(const Scan& scan, const std::string& situation, const ConfigThreshKey* root);

// The line of the leaf whose stored native value is `native` (what
// ModifyPredicate receives identifies the leaf exactly); 0 when unknown.
size_t LineOfValue(const std::vector<NodeView>& views, const void* native);

#endif  // VEMCTH_TOOL_TREE_VIEW_H_
