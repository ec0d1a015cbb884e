/*
 * Turns the menu model into QMenuBar contents. Each KeyCommand becomes a QAction that holds its
 * action code in a dynamic property and its property list in the action's data; when triggered,
 * the handler receives a KeyCommand rebuilt from those, with no input or modifiers. Inline
 * submenus become sections set off by separators. The Application menu is not shown itself: its
 * Preferences children are appended to Edit and its other children to File, and closing on Escape
 * is then attached to the bar.
 */
#include "host/qt_menu_bar.h"

#include <QAction>
#include <QMenu>
#include <QVariantMap>

#include <optional>

#include "host/qt_menu_escape.h"

namespace arbelune::host {
namespace {

constexpr char kActionProperty[] = "arbeluneCommandAction";

// Lower-case letters map to Key_A to Key_Z, so "s" gives Key_S. Empty or longer input, and
// characters outside printable ASCII, give no key and so no shortcut.
std::optional<Qt::Key> keyFor(const std::string& input) {
  if (input == kInputUpArrow) return Qt::Key_Up;
  if (input == kInputDownArrow) return Qt::Key_Down;
  if (input.size() != 1) return std::nullopt;
  const char c = input[0];
  if (c >= 'a' && c <= 'z') return Qt::Key(Qt::Key_A + (c - 'a'));
  // Qt's key codes for printable ASCII are the characters themselves.
  if (c >= ' ' && c <= '~') return Qt::Key(c);
  return std::nullopt;
}

// Only strings and objects are kept, recursively. Anything else becomes an invalid QVariant, which
// fromVariant turns back into a default Value.
QVariant toVariant(const nm::Value& value) {
  if (const auto* text = value.getIf<std::string>()) return QString::fromStdString(*text);
  if (const auto* object = value.getIf<nm::Object>()) {
    QVariantMap map;
    for (const auto& [key, item] : *object) map.insert(QString::fromStdString(key), toVariant(item));
    return map;
  }
  return {};
}

nm::Value fromVariant(const QVariant& variant) {
  if (variant.typeId() == QMetaType::QString) return variant.toString().toStdString();
  if (variant.typeId() == QMetaType::QVariantMap) {
    nm::Object object;
    const QVariantMap map = variant.toMap();
    // QVariantMap orders its keys, so the rebuilt object lists them sorted by key rather than in
    // their original order.
    for (auto it = map.begin(); it != map.end(); ++it) object.emplace_back(it.key().toStdString(), fromVariant(it.value()));
    return object;
  }
  return {};
}

// Commands not in this list still appear in the menu but are disabled.
bool handledByHost(CommandAction action) {
  switch (action) {
    case CommandAction::ToggleMetronome:
    case CommandAction::Faster:
    case CommandAction::Slower:
    case CommandAction::UiCommand:
    case CommandAction::Quit:
    case CommandAction::CloseWindow:
    case CommandAction::Minimize:
    case CommandAction::ToggleFullScreen: return true;
    default: return false;  // editing and help belong to the application's own views
  }
}

QAction* addCommand(QMenu& menu, const KeyCommand& command, const CommandHandler& handler) {
  QAction* action = menu.addAction(QString::fromStdString(command.title));
  action->setShortcut(shortcutFor(command));
  action->setData(toVariant(command.propertyList));
  action->setProperty(kActionProperty, int(command.action));
  action->setEnabled(handledByHost(command.action));
  // The action itself is the connection's context, so the connection ends when the action is
  // destroyed.
  QObject::connect(action, &QAction::triggered, action, [action, handler] {
    // The title is read from the action's current text.
    handler(KeyCommand{action->text().toStdString(), {}, kNoModifier,
                       CommandAction(action->property(kActionProperty).toInt()), fromVariant(action->data())});
  });
  return action;
}

void addElements(QMenu& menu, const std::vector<MenuElement>& elements, const CommandHandler& handler);

// An inline menu is a section set off by separators from its neighbours.
void addElement(QMenu& menu, const MenuElement& element, const CommandHandler& handler, bool last) {
  if (const auto* command = std::get_if<KeyCommand>(&element.item)) {
    addCommand(menu, *command, handler);
    return;
  }
  const Menu& sub = std::get<Menu>(element.item);
  if (!sub.displayInline) {
    addElements(*menu.addMenu(QString::fromStdString(sub.title)), sub.children, handler);
    return;
  }
  // A separator goes before the section only if the menu already has items, and after it only if
  // more elements follow; for example, [command, inline, command] renders as command | section |
  // command.
  if (!menu.isEmpty()) menu.addSeparator();
  addElements(menu, sub.children, handler);
  if (!last) menu.addSeparator();
}

void addElements(QMenu& menu, const std::vector<MenuElement>& elements, const CommandHandler& handler) {
  for (size_t i = 0; i < elements.size(); ++i) addElement(menu, elements[i], handler, i + 1 == elements.size());
}

// Where the application menu's children go on Linux.
void placeApplicationMenu(const Menu& application, std::vector<MenuElement>& edit, std::vector<MenuElement>& file) {
  for (const MenuElement& element : application.children) {
    const auto* sub = std::get_if<Menu>(&element.item);
    if (sub && sub->id == MenuId::Preferences) {
      edit.push_back({Menu{"", MenuId::None, true, sub->children}});
    } else {
      file.push_back({Menu{"", MenuId::None, true, {element}}});
    }
  }
}

}  // namespace

// Command maps to Ctrl and Shift to Shift; for example, kCommand|kShift with input "z" gives
// Ctrl+Shift+Z.
QKeySequence shortcutFor(const KeyCommand& command) {
  const std::optional<Qt::Key> key = keyFor(command.input);
  if (!key) return {};
  Qt::KeyboardModifiers modifiers;
  if (command.modifiers & kCommand) modifiers |= Qt::ControlModifier;
  if (command.modifiers & kShift) modifiers |= Qt::ShiftModifier;
  // Command already took Ctrl; the Mac's Control key becomes Meta.
  if (command.modifiers & kControl) modifiers |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(modifiers, *key));
}

void renderMenuBar(const Menu& root, QMenuBar& bar, const CommandHandler& handler) {
  // Clearing first makes a second render replace the earlier menus instead of adding to them.
  bar.clear();
  // The work is done on a copy, so `root` is never changed.
  std::vector<MenuElement> top = root.children;
  const Menu* application = nullptr;
  for (const MenuElement& element : root.children) {
    const auto* sub = std::get_if<Menu>(&element.item);
    if (sub && sub->id == MenuId::Application) application = sub;
  }
  for (MenuElement& element : top) {
    auto* sub = std::get_if<Menu>(&element.item);
    if (!sub || !application) continue;
    // `unused` takes the half of the application menu that the current target does not want.
    std::vector<MenuElement> unused;
    if (sub->id == MenuId::Edit) placeApplicationMenu(*application, sub->children, unused);
    if (sub->id == MenuId::File) placeApplicationMenu(*application, unused, sub->children);
  }
  for (const MenuElement& element : top) {
    const auto* sub = std::get_if<Menu>(&element.item);
    if (!sub) continue;
    // Its children have already been moved into Edit and File.
    if (sub->id == MenuId::Application) continue;
    addElements(*bar.addMenu(QString::fromStdString(sub->title)), sub->children, handler);
  }
  closeMenusOnEscape(bar);
}

}  // namespace arbelune::host
