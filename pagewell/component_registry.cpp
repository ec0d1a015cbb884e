/*
 * Maps component names to descriptors; adding a name again replaces its descriptor, and find hands
 * back a pointer into the map.
 */
#include "pagewell/component_registry.h"

namespace pagewell {

void ComponentRegistry::add(ComponentDescriptor descriptor) {
  // The key is copied first because the descriptor, and with it its name, is moved into the map on
  // the next line.
  std::string name = descriptor.name;
  descriptors_.insert_or_assign(std::move(name), std::move(descriptor));
}

const ComponentDescriptor* ComponentRegistry::find(const std::string& name) const {
  const auto found = descriptors_.find(name);
  return found == descriptors_.end() ? nullptr : &found->second;
}

}  // namespace pagewell
