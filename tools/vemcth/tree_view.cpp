/*
 * Describes a situation's registered nodes for printing, matching them by position to the elements
 * scanned from the file. LineOfValue then searches the finished views to get from a stored value
 * back to its line. The views keep plain pointers to the nodes, so the tree must outlive them.
 */
#include "tree_view.h"

std::vector<NodeView> ViewTree(const Scan& scan, const std::string& situation, const ConfigThreshKey* root) {
  std::vector<NodeView> views;
  const Element* rootElement = nullptr;
  for (const Element& e : scan.elements) {
    if (e.kind == Element::kSituation && SituationName(e) == situation) {
      rootElement = &e;
      break;
    }
  }
  views.push_back({root, rootElement != nullptr ? rootElement->line : 0, rootElement != nullptr ? rootElement->column : 0,
                   0, "situation " + situation});
  std::vector<const AbstractConfigThresh*> nodes = Module::Nodes(root);
  std::vector<int> elements = ElementsOfSituation(scan, situation);
  bool lined = elements.size() == nodes.size();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const AbstractConfigThresh* node = nodes[i];
    int depth = 0;
    for (const AbstractConfigThresh* p = node->parent(); p != nullptr; p = p->parent()) ++depth;
    const Element* e = lined ? &scan.elements[static_cast<size_t>(elements[i])] : nullptr;
    std::string text = node->text() != nullptr ? node->text() : "";
    std::string element;
    if (Module::IsLeaf(node)) {
      element = "threshold " + std::string(static_cast<const ConfigThreshPredicate*>(node)->column()) + " " + text;
    } else {
      std::string column = static_cast<const ConfigThreshKey*>(node)->column();
      // Only the file element tells a default apart, so without lining up it shows as "key".
      element = (e != nullptr && e->kind == Element::kDefault ? "default" : "key") +
                (column.empty() ? std::string() : " " + column + "=" + text);
    }
    views.push_back({node, e != nullptr ? e->line : 0, e != nullptr ? e->column : 0, depth, element});
  }
  return views;
}

size_t LineOfValue(const std::vector<NodeView>& views, const void* native) {
  for (const NodeView& view : views) {
    // The leaf test must precede the cast, since views also hold keys. Pointers are compared, not
    // values, so equal thresholds stay distinct.
    if (Module::IsLeaf(view.node) && static_cast<const ConfigThreshPredicate*>(view.node)->nativeValue() == native) {
      return view.line;
    }
  }
  return 0;
}
