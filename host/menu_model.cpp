/*
 * Builds the default menu bar tree and edits it by MenuId. Menus are nested Menu values inside
 * MenuElement variants. locate searches depth-first for the list that holds a menu and its index
 * there, and the MenuBuilder edits use it to remove a menu, replace its children, put a child
 * first or insert a sibling. An id that is not found leaves the tree unchanged.
 */
#include "host/menu_model.h"

#include <algorithm>
#include <utility>

namespace arbelune::host {
namespace {

MenuElement command(std::string title, std::string input, unsigned modifiers, CommandAction action) {
  return {KeyCommand{std::move(title), std::move(input), modifiers, action, {}}};
}

MenuElement menu(std::string title, MenuId id, std::vector<MenuElement> children, bool displayInline = false) {
  return {Menu{std::move(title), id, displayInline, std::move(children)}};
}

// The list that holds the menu `id`, and its position there.
std::pair<std::vector<MenuElement>*, size_t> locate(std::vector<MenuElement>& elements, MenuId id) {
  // Each menu is checked before its children, and earlier subtrees before later siblings, so with
  // a repeated id the first one found wins.
  for (size_t i = 0; i < elements.size(); ++i) {
    auto* sub = std::get_if<Menu>(&elements[i].item);
    if (!sub) continue;
    if (sub->id == id) return {&elements, i};
    if (auto found = locate(sub->children, id); found.first) return found;
  }
  return {nullptr, 0};
}

Menu* find(Menu& root, MenuId id) {
  auto [list, index] = locate(root.children, id);
  // Points into a vector element, so any insert into or erase from that list invalidates it.
  return list ? &std::get<Menu>((*list)[index].item) : nullptr;
}

}  // namespace

Menu systemMenuBar() {
  return Menu{"", MenuId::None, false, {
      menu("Arbelune", MenuId::Application, {
          menu("", MenuId::Preferences, {command("Preferences…", ",", kCommand, CommandAction::Preferences)}, true),
          command("Quit Arbelune", "q", kCommand, CommandAction::Quit),
      }),
      menu("File", MenuId::File, {command("Close", "w", kCommand, CommandAction::CloseWindow)}),
      menu("Edit", MenuId::Edit, {
          command("Undo", "z", kCommand, CommandAction::Undo),
          command("Redo", "z", kCommand | kShift, CommandAction::Redo),
          command("Cut", "x", kCommand, CommandAction::Cut),
          command("Copy", "c", kCommand, CommandAction::Copy),
          command("Paste", "v", kCommand, CommandAction::Paste),
          command("Select All", "a", kCommand, CommandAction::SelectAll),
      }),
      menu("Format", MenuId::Format, {
          command("Bold", "b", kCommand, CommandAction::Bold),
          command("Italic", "i", kCommand, CommandAction::Italic),
      }),
      menu("View", MenuId::View, {command("Enter Full Screen", "f", kCommand | kControl, CommandAction::ToggleFullScreen)}),
      menu("Window", MenuId::Window, {command("Minimize", "m", kCommand, CommandAction::Minimize)}),
      menu("Help", MenuId::Help, {command("Arbelune Help", "", kNoModifier, CommandAction::ShowHelp)}),
  }};
}

void MenuBuilder::removeMenu(MenuId id) {
  // Erases the submenu together with its children. For example, removing Format moves View from
  // index 4 to index 3 of the root.
  if (auto [list, index] = locate(root_.children, id); list) list->erase(list->begin() + ptrdiff_t(index));
}

void MenuBuilder::replaceChildren(MenuId id, std::vector<MenuElement> children) {
  if (Menu* target = find(root_, id)) target->children = std::move(children);
}

void MenuBuilder::insertChildAtStart(MenuId parent, Menu child) {
  if (Menu* target = find(root_, parent)) target->children.insert(target->children.begin(), {std::move(child)});
}

void MenuBuilder::insertSiblingAfter(MenuId sibling, Menu menu) {
  if (auto [list, index] = locate(root_.children, sibling); list) {
    // Inserts into the list that holds the sibling, not into its children. With View at index 3,
    // the new menu lands at index 4, before Window.
    list->insert(list->begin() + ptrdiff_t(index) + 1, {std::move(menu)});
  }
}

}  // namespace arbelune::host
