#pragma once
// The keys view as a widget: takes the keyboard focus whenever it is shown
// in a window, claims its listed keys before any shortcut or focus
// traversal (Tab, Shift+Tab when "\t" is listed) sees them, and
// fires on a press (not on the repeats of a held key) with no Ctrl, Alt or
// Meta held. Keys pressed while another widget has the focus never reach it.

#include <QWidget>

#include <optional>

#include "modules/quenlow-audio/views/quenlow_keys_view.h"

class QKeyEvent;

class QtKeysView final : public QWidget, public QuenlowKeysView {
 public:
  explicit QtKeysView(QWidget* parent);

  // The command input a key event types, if any.
  static std::optional<KeyInput> typedInput(const QKeyEvent& event);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<KeyCommand> commandFor(const QKeyEvent& event) const;
};
