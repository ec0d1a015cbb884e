/*
 * Labels for refusal messages; for "f" with count 2 they are "f argument 0" and "f argument 1".
 */
#include "modules/framework/function_adapter.h"

namespace nm::detail {

std::vector<std::string> argumentLabels(const std::string& function, size_t count) {
  std::vector<std::string> labels;
  labels.reserve(count);
  for (size_t i = 0; i < count; ++i) labels.push_back(function + " argument " + std::to_string(i));
  return labels;
}

}  // namespace nm::detail
