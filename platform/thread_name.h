#pragma once
// Names the calling thread so that debuggers, top and crash reports show
// which queue it serves.

#include <string_view>

namespace platform::detail {

// Linux keeps 15 bytes of a thread name; longer labels are cut, never at a
// point that would leave half a UTF-8 character.
void nameCurrentThread(std::string_view label);

}  // namespace platform::detail
