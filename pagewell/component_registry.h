#pragma once
// Component classes by component name, as the component system looks them up.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pagewell/component_view.h"

namespace pagewell {

struct ComponentDescriptor {
  std::string name;
  // Main thread; the new view has the given frame and its default props.
  std::function<std::unique_ptr<ComponentView>(const Rect& frame)> make;
};

class ComponentRegistry {
 public:
  void add(ComponentDescriptor descriptor);
  // Null for an unknown name.
  const ComponentDescriptor* find(const std::string& name) const;

 private:
  std::map<std::string, ComponentDescriptor, std::less<>> descriptors_;
};

}  // namespace pagewell
