/*
 * Adds the host's commands to the system's main menu bar and removes the Format menu. A single
 * "Settings…" item replaces the Preferences group's children, an inline group of numbered section
 * commands goes at the start of View, and the Metronome menu goes right after View.
 */
#include "host/menu_builder.h"

#include <string>
#include <utility>

namespace arbelune::host {
namespace {

MenuElement keyCommand(std::string title, std::string input, CommandAction action, std::string key, std::string value) {
  // Every command uses the command modifier and carries a one-entry object payload, for example
  // {k: "metToggle"}.
  return {KeyCommand{std::move(title), std::move(input), kCommand, action, nm::Object{{std::move(key), std::move(value)}}}};
}

Menu metronomeMenu() {
  return Menu{"Metronome", MenuId::None, false, {
      keyCommand("Start / Stop", "\\", CommandAction::ToggleMetronome, "k", "metToggle"),
      keyCommand("Faster", "=", CommandAction::Faster, "k", "metFaster"),
      keyCommand("Slower", "-", CommandAction::Slower, "k", "metSlower"),
      keyCommand("Tempo +1", kInputUpArrow, CommandAction::Faster, "k", "tempoUpArrow"),
      keyCommand("Tempo \u22121", kInputDownArrow, CommandAction::Slower, "k", "tempoDownArrow"),
  }};
}

Menu sectionCommands() {
  Menu inlineMenu{"", MenuId::None, true, {}};
  int position = 1;
  for (const Section& section : kSections) {
    // The digits follow kSections order: "Go to Metronome" is key 1 with ui = "section.Home", and
    // "Go to Stats" is key 8 with ui = "section.Stats".
    inlineMenu.children.push_back(keyCommand("Go to " + std::string(section.title), std::to_string(position++),
                                             CommandAction::UiCommand, "ui", "section." + std::string(section.route)));
  }
  return inlineMenu;
}

}  // namespace

void addHostMenus(MenuBuilder& builder) {
  if (builder.system() != MenuSystem::Main) return;
  builder.removeMenu(MenuId::Format);
  Menu metronome = metronomeMenu();
  builder.replaceChildren(MenuId::Preferences,
                          {keyCommand("Settings\u2026", ",", CommandAction::UiCommand, "ui", "settings")});
  builder.insertChildAtStart(MenuId::View, sectionCommands());
  builder.insertSiblingAfter(MenuId::View, std::move(metronome));
}

}  // namespace arbelune::host
