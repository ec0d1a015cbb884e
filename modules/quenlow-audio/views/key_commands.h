#pragma once
// The keys view's key commands, rebuilt from its "keys" list whenever they
// are asked for: at most one command per name, in list order, each firing on
// its input alone (no Ctrl, Alt or Meta) and carrying {"k": name}.
//
//   "space" -> U+0020   "enter" -> U+000D   "backspace" -> U+0008
//   "escape" -> the Escape key   one grapheme ("r", "R", "é") -> itself
//   anything else ("tab", "Space", "") -> no command

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/framework/value.h"

struct KeyInput {
  enum class Kind { Character, Escape };
  Kind kind = Kind::Character;
  std::string text;  // the character, UTF-8, in normalisation form C; empty for Escape
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

struct KeyCommand {
  KeyInput input;
  nm::Value propertyList;  // {"k": the key name as written in the list}
};

std::vector<KeyCommand> zvKeyCommands(const std::vector<std::string>& keys);

// A typed character as a command input (normalised, so that a composed "é"
// matches a list entry written as "e" + U+0301).
KeyInput zvCharacterInput(std::string_view utf8);
inline KeyInput zvEscapeInput() { return {KeyInput::Kind::Escape, {}}; }

// The command the typed input fires, or null.
const KeyCommand* zvMatchKeyCommand(const std::vector<KeyCommand>& commands, const KeyInput& typed);

// The "onKey" body for a fired command's property list: {"key": k} when the
// list is a dictionary from text to text holding "k"; otherwise nothing.
std::optional<nm::Object> zvKeyEventBody(const nm::Value& propertyList);

// Exactly one user-perceived character.
bool zvIsSingleGrapheme(std::string_view utf8);
