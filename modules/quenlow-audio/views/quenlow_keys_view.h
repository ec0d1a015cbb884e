#pragma once
// The view that turns bare key presses into "onKey" events while it has the
// keyboard focus. Its toolkit half takes the focus whenever the view enters
// a window and asks keyCommands() afresh for every key.

#include <string>
#include <utility>
#include <vector>

#include "modules/framework/view_def.h"
#include "modules/quenlow-audio/views/key_commands.h"

class QuenlowKeysView : public nm::NativeView {
 public:
  static constexpr const char* viewName = "QuenlowKeysView";

  void setKeys(std::vector<std::string> keys) { keys_ = std::move(keys); }
  std::vector<KeyCommand> keyCommands() const { return zvKeyCommands(keys_); }
  // The action of every key command: "onKey" with the command's own name.
  void keyAny(const KeyCommand& fired) const;

 private:
  std::vector<std::string> keys_ = {"space", "r", "m"};
};
