#pragma once
// A widget's background colour, painted by the toolkit itself over the
// widget's whole area.

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace arbelune::host {

inline void paintBackground(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, colour);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

}  // namespace arbelune::host
