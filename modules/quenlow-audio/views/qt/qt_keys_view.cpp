#include "modules/quenlow-audio/views/qt/qt_keys_view.h"

#include <QKeyEvent>
#include <QTimer>

QtKeysView::QtKeysView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

std::optional<KeyInput> QtKeysView::typedInput(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  switch (event.key()) {
    case Qt::Key_Escape: return zvEscapeInput();
    case Qt::Key_Return:
    case Qt::Key_Enter: return zvCharacterInput("\r");
    case Qt::Key_Backspace: return zvCharacterInput("\b");
    case Qt::Key_Space: return zvCharacterInput(" ");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return zvCharacterInput("\t");  // Shift+Tab types a tab too
    default: break;
  }
  if (event.text().isEmpty()) return std::nullopt;  // a modifier alone, a function key
  return zvCharacterInput(event.text().toStdString());
}

std::optional<KeyCommand> QtKeysView::commandFor(const QKeyEvent& event) const {
  const std::optional<KeyInput> typed = typedInput(event);
  if (!typed) return std::nullopt;
  const std::vector<KeyCommand> commands = keyCommands();  // afresh: the list may have changed
  if (const KeyCommand* fired = zvMatchKeyCommand(commands, *typed)) return *fired;
  return std::nullopt;
}

bool QtKeysView::event(QEvent* event) {
  // Ahead of the window's shortcuts: a listed key is this view's.
  if (event->type() == QEvent::ShortcutOverride && commandFor(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  // Ahead of focus traversal too, which would take Tab and move the focus
  // away, so that no later key reached the view either.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && commandFor(*key)) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void QtKeysView::keyPressEvent(QKeyEvent* event) {
  const std::optional<KeyCommand> fired = commandFor(*event);
  if (!fired) return QWidget::keyPressEvent(event);
  event->accept();
  if (!event->isAutoRepeat()) keyAny(*fired);
}

void QtKeysView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Posted, as entering a window is; the timer is dropped if the view goes first.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}
