#include "host/qt_menu_escape.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>

namespace arbelune::host {
namespace {

constexpr char kFilterName[] = "arbeluneEscapeCloses";

class EscapeCloses final : public QObject {
 public:
  explicit EscapeCloses(QObject* parent) : QObject(parent) { setObjectName(kFilterName); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu) return false;
    // Closed as a click elsewhere closes it: the focus goes back to the
    // widget that had it before the menu opened.
    menu->hide();
    return true;
  }
};

}  // namespace

void closeMenusOnEscape(QMenuBar& bar) {
  // Found by name: the filter's class has no meta-object of its own to find it by.
  QObject* filter = bar.findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly);
  if (!filter) filter = new EscapeCloses(&bar);
  for (QAction* title : bar.actions()) {
    if (QMenu* menu = title->menu()) {
      menu->installEventFilter(filter);  // installed again, it moves to the front: once per menu
    }
  }
}

}  // namespace arbelune::host
