#pragma once
// The menu bar as data: the system's standard menus, key commands with
// property lists, and the builder operations that the host's menu building
// uses. The Qt host renders the finished tree; tests read it directly.

#include <string>
#include <variant>
#include <vector>

#include "modules/framework/value.h"

namespace arbelune::host {

enum class MenuSystem { Main, Context };

// The system's standard menus that a build can name; None for the host's own.
enum class MenuId { None, Application, Preferences, File, Edit, Format, View, Window, Help };

// What a command does when it fires: the host's commands and the handful of
// system commands the standard menus carry.
enum class CommandAction {
  ToggleMetronome,
  Faster,
  Slower,
  UiCommand,
  Preferences,
  Quit,
  CloseWindow,
  Minimize,
  ToggleFullScreen,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Bold,
  Italic,
  ShowHelp,
};

enum Modifier : unsigned { kNoModifier = 0, kCommand = 1, kShift = 2, kControl = 4 };

// Inputs that are no printable character.
inline constexpr char kInputUpArrow[] = "UpArrow";
inline constexpr char kInputDownArrow[] = "DownArrow";

struct KeyCommand {
  std::string title;
  std::string input;  // one character, or kInputUpArrow / kInputDownArrow; empty: no key
  unsigned modifiers = kNoModifier;
  CommandAction action;
  nm::Value propertyList;  // undefined when the command carries none
  bool operator==(const KeyCommand&) const = default;
};

struct MenuElement;

struct Menu {
  std::string title;
  MenuId id = MenuId::None;
  bool displayInline = false;
  std::vector<MenuElement> children;
};

struct MenuElement {
  std::variant<KeyCommand, Menu> item;
};

// The menus the system builds before the host adds its own: the application
// menu (with Preferences inside it), File, Edit, Format, View, Window, Help.
Menu systemMenuBar();

class MenuBuilder {
 public:
  MenuBuilder(MenuSystem system, Menu& root) : system_(system), root_(root) {}

  MenuSystem system() const { return system_; }
  // Each operation naming a menu that is not there does nothing.
  void removeMenu(MenuId id);
  void replaceChildren(MenuId id, std::vector<MenuElement> children);
  void insertChildAtStart(MenuId parent, Menu child);
  void insertSiblingAfter(MenuId sibling, Menu menu);

 private:
  const MenuSystem system_;
  Menu& root_;
};

}  // namespace arbelune::host
