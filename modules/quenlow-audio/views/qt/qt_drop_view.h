#pragma once
// The drop view as a widget: takes a drag that offers files or data, always
// as a copy, and hands the dropped items to QuenlowDropView.

#include <QWidget>

#include "modules/quenlow-audio/views/quenlow_drop_view.h"

class QtDropView final : public QWidget, public QuenlowDropView {
 public:
  explicit QtDropView(QWidget* parent);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};
