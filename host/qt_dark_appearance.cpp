/*
 * Installs a Fusion-based proxy style and a fixed dark palette for the whole application. The
 * style changes two things: disabled text is no longer etched, and a selected menu bar title is
 * drawn sunken while the bar itself has keyboard focus.
 */
#include "host/qt_dark_appearance.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QWidget>

namespace arbelune::host {
namespace {

class DarkStyle final : public QProxyStyle {
 public:
  DarkStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // A zero hint turns etching off; every other hint is left to Fusion.
    if (hint == SH_EtchDisabledText) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

  // Fusion highlights a menu bar title only while its menu is open (selected
  // and sunken); with the keyboard in the bar and no menu open, nothing would
  // show where the keys go.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The override applies only while the bar widget itself has focus and the item is selected; it
    // draws a copy of the option, so the caller's option is left unchanged.
    if (element == CE_MenuBarItem && item && widget && widget->hasFocus() && (item->state & State_Selected)) {
      QStyleOptionMenuItem active = *item;
      active.state |= State_Sunken;
      return QProxyStyle::drawControl(element, &active, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

QPalette darkPalette() {
  const QColor text = Qt::white;
  const QColor disabledText(128, 128, 133);
  QPalette p;
  p.setColor(QPalette::Window, QColor(30, 30, 32));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(20, 20, 22));
  p.setColor(QPalette::AlternateBase, QColor(36, 36, 38));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(44, 44, 46));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, text);
  p.setColor(QPalette::ToolTipBase, QColor(44, 44, 46));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
  // In the Disabled group only the three text roles change, to grey (128, 128, 133), which is
  // dimmer than the white of enabled text.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabledText);
  }
  return p;
}

void applyDarkAppearance() {
  // The type check stops repeated calls from making new styles; QApplication takes ownership of
  // the style it is given.
  if (!dynamic_cast<DarkStyle*>(QApplication::style())) QApplication::setStyle(new DarkStyle);
  QApplication::setPalette(darkPalette());
}

}  // namespace arbelune::host
