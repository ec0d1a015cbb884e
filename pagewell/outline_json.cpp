#include "pagewell/outline_json.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pagewell {
namespace {

struct Listed {
  const OutlineNode* node;
  int ancestors;
};

// Depth-first in document order: a stack starting at the root, children
// pushed last to first so that the first comes next; unlabelled items are
// walked but not listed.
std::vector<Listed> listItems(const OutlineNode& root) {
  std::vector<Listed> listed;
  std::vector<Listed> stack{{&root, 0}};
  while (!stack.empty()) {
    const Listed top = stack.back();
    stack.pop_back();
    if (!top.node->label.empty()) listed.push_back(top);
    const auto& children = top.node->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, top.ancestors + 1});
  }
  return listed;
}

nlohmann::json record(const OutlineNode& node) {
  return {{"children", nlohmann::json::array()},
          {"mNativePtr", ""},
          {"pageIdx", node.destinationPage ? std::to_string(*node.destinationPage) : noPageIndex},
          {"title", node.label}};
}

// The list an item with `ancestors` ancestors goes into: the children of the
// last record, one level down per ancestor past the first. Null when a list
// on the way is empty.
nlohmann::json* listFor(nlohmann::json& result, int ancestors) {
  nlohmann::json* list = &result;
  for (int level = 1; level < ancestors; ++level) {
    if (list->empty()) return nullptr;
    list = &list->back()["children"];
  }
  return list;
}

}  // namespace

std::string outlineJson(const std::optional<OutlineNode>& root) {
  nlohmann::json result = nlohmann::json::array();
  if (root) {
    for (const Listed& item : listItems(*root)) {
      // A labelled root has no parent and is never placed.
      if (item.ancestors == 0) continue;
      if (nlohmann::json* list = listFor(result, item.ancestors)) list->push_back(record(*item.node));
    }
  }
  // Titles come from the file: invalid UTF-8 is replaced rather than refused.
  return result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pagewell
