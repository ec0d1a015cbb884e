#pragma once
// Renders the menu model into a QMenuBar. Command becomes Ctrl, the property
// list rides in QAction::data() as a QVariantMap, and each firing action is
// read back into a KeyCommand from the action itself.
//
// Linux has no application menu: its Preferences section goes to the end of
// Edit (the GNOME and KDE place for settings) and its other commands (Quit)
// to the end of File.

#include <QMenuBar>

#include <functional>

#include "host/menu_model.h"

namespace arbelune::host {

using CommandHandler = std::function<void(const KeyCommand& fired)>;

void renderMenuBar(const Menu& root, QMenuBar& bar, const CommandHandler& handler);

// The key sequence a command's input and modifiers map to.
QKeySequence shortcutFor(const KeyCommand& command);

}  // namespace arbelune::host
