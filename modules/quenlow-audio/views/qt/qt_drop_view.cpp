/*
 * Connects Qt's drag events to QuenlowDropView. Entering is accepted only when the described items
 * can be handled, and every accepted drag is a copy. The drop itself reads the data in full and
 * hands it to performDrop.
 */
#include "modules/quenlow-audio/views/qt/qt_drop_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>

#include "modules/quenlow-audio/views/qt/qt_drop_items.h"

QtDropView::QtDropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void QtDropView::dragEnterEvent(QDragEnterEvent* event) {
  // Described items are enough to decide, so the data is not read on every drag enter.
  if (!event->mimeData() || !canHandle(qtDropItems(*event->mimeData(), DropPayload::Described))) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void QtDropView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void QtDropView::dropEvent(QDropEvent* event) {
  if (!event->mimeData()) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  performDrop(qtDropItems(*event->mimeData(), DropPayload::Loaded));
}
