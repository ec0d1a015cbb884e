#pragma once
// The host's part of the menu bar: the "Metronome" menu, "Settings…" and the
// eight "Go to …" section commands, added to what the system built.

#include <string_view>

#include "host/menu_model.h"

namespace arbelune::host {

struct Section {
  std::string_view title;  // what the menu shows
  std::string_view route;  // what the application calls it
};

// In menu order; the position is also the digit of the key command.
inline constexpr Section kSections[] = {
    {"Metronome", "Home"}, {"Tuner", "Tuner"},     {"Scores", "Scores"}, {"Play Along", "Recording"},
    {"Recordings", "Projects"}, {"Journal", "Journal"}, {"Piano", "Piano"},   {"Stats", "Stats"},
};

// Called after the system has built its menus; changes only the main menu bar.
void addHostMenus(MenuBuilder& builder);

}  // namespace arbelune::host
