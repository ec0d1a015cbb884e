/*
 * Builds a module's description through chained setters that each return the definition itself,
 * then answers lookups on it. Events and the create and destroy actions are replaced by a later
 * call, while views and functions accumulate in call order. Functions enter only through add,
 * which throws std::logic_error on a second function of the same name. runCreate and runDestroy do
 * nothing when no action was set.
 */
#include "modules/framework/module_definition.h"

#include <algorithm>
#include <stdexcept>

namespace nm {

ModuleDefinition::ModuleDefinition(std::string name) : name_(std::move(name)) {}

ModuleDefinition& ModuleDefinition::events(std::vector<std::string> names) {
  events_ = std::move(names);
  return *this;
}

ModuleDefinition& ModuleDefinition::onCreate(std::function<void()> action) {
  onCreate_ = std::move(action);
  return *this;
}

ModuleDefinition& ModuleDefinition::onDestroy(std::function<void()> action) {
  onDestroy_ = std::move(action);
  return *this;
}

ModuleDefinition& ModuleDefinition::view(ViewDef def) {
  views_.push_back(std::move(def));
  return *this;
}

bool ModuleDefinition::declaresEvent(std::string_view event) const {
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

// Linear scan in definition order that returns the first match, or null when no function has that
// name; add relies on the null to spot duplicates.
const FunctionDef* ModuleDefinition::findFunction(std::string_view name) const {
  for (const FunctionDef& f : functions_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void ModuleDefinition::runCreate() const {
  if (onCreate_) onCreate_();
}

void ModuleDefinition::runDestroy() const {
  if (onDestroy_) onDestroy_();
}

ModuleDefinition& ModuleDefinition::add(FunctionDef function) {
  // Two functions of one name would leave JavaScript seeing only one of them.
  if (findFunction(function.name)) {
    throw std::logic_error("module " + name_ + " defines function " + function.name + " twice");
  }
  functions_.push_back(std::move(function));
  return *this;
}

}  // namespace nm
