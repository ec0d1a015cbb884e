#pragma once
// Random (version 4) UUIDs in their usual upper-case text, for names that
// must not collide: temporary files, folders, cached assets.

#include <string>

namespace platform {

std::string randomUuidText();

}  // namespace platform
