// The menu bar after the host's build, and the names its commands post.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app_delegate.h"
#include "host/menu_builder.h"

namespace arbelune::testing {
namespace {

using host::CommandAction;
using host::KeyCommand;
using host::Menu;
using host::MenuElement;

// "Title" for a submenu, "[inline]" for an inline one, "Title|input|modifiers|plist" for a command.
std::string row(const MenuElement& element) {
  // A command row joins its property-list pairs as key=value with no separator, so {"ui":
  // "settings"} gives "Settings…|,|1|ui=settings"; a property list that is not a dictionary leaves
  // the last field empty.
  if (const auto* c = std::get_if<KeyCommand>(&element.item)) {
    std::string plist;
    if (const auto* object = c->propertyList.getIf<nm::Object>()) {
      for (const auto& [k, v] : *object) plist += k + "=" + *v.getIf<std::string>();
    }
    return c->title + "|" + c->input + "|" + std::to_string(c->modifiers) + "|" + plist;
  }
  // Any element that is not a command is read as a submenu; an untitled inline one shows as
  // "[inline ]".
  const Menu& m = std::get<Menu>(element.item);
  return m.displayInline ? "[inline " + m.title + "]" : m.title;
}

// Depth-first and parent before children: each row carries its ancestors' rows joined by " > ", so
// a Tuner entry becomes "View > [inline ] > Go to Tuner|2|1|ui=section.Tuner".
void flatten(const std::vector<MenuElement>& elements, const std::string& path, std::vector<std::string>& out) {
  for (const MenuElement& e : elements) {
    out.push_back(path + row(e));
    if (const auto* m = std::get_if<Menu>(&e.item)) flatten(m->children, path + row(e) + " > ", out);
  }
}

// Starts from the system menu bar each time, lets the builder for the given system apply the
// host's menus to it, then lists the result.
std::vector<std::string> built(host::MenuSystem system) {
  Menu bar = host::systemMenuBar();
  host::MenuBuilder builder(system, bar);
  host::addHostMenus(builder);
  std::vector<std::string> rows;
  flatten(bar.children, "", rows);
  return rows;
}

TEST(HostMenus, MainMenuBar) {
  const std::vector<std::string> expected = {
      "Arbelune",
      "Arbelune > [inline ]",
      "Arbelune > [inline ] > Settings\u2026|,|1|ui=settings",
      "Arbelune > Quit Arbelune|q|1|",
      "File",
      "File > Close|w|1|",
      "Edit",
      "Edit > Undo|z|1|",
      "Edit > Redo|z|3|",
      "Edit > Cut|x|1|",
      "Edit > Copy|c|1|",
      "Edit > Paste|v|1|",
      "Edit > Select All|a|1|",
      "View",
      "View > [inline ]",
      "View > [inline ] > Go to Metronome|1|1|ui=section.Home",
      "View > [inline ] > Go to Tuner|2|1|ui=section.Tuner",
      "View > [inline ] > Go to Scores|3|1|ui=section.Scores",
      "View > [inline ] > Go to Play Along|4|1|ui=section.Recording",
      "View > [inline ] > Go to Recordings|5|1|ui=section.Projects",
      "View > [inline ] > Go to Journal|6|1|ui=section.Journal",
      "View > [inline ] > Go to Piano|7|1|ui=section.Piano",
      "View > [inline ] > Go to Stats|8|1|ui=section.Stats",
      "View > Enter Full Screen|f|5|",
      "Metronome",
      "Metronome > Start / Stop|\\|1|k=metToggle",
      "Metronome > Faster|=|1|k=metFaster",
      "Metronome > Slower|-|1|k=metSlower",
      "Metronome > Tempo +1|UpArrow|1|k=tempoUpArrow",
      "Metronome > Tempo \u22121|DownArrow|1|k=tempoDownArrow",
      "Window",
      "Window > Minimize|m|1|",
      "Help",
      "Help > Arbelune Help||0|",
  };
  // The expected rows fix both the content and the order of every menu and command.
  EXPECT_EQ(built(host::MenuSystem::Main), expected);
}

// The expected rows are the untouched system bar, so a context build must add and remove nothing.
TEST(HostMenus, ContextMenuBuildKeepsTheSystemMenus) {
  std::vector<std::string> system;
  flatten(host::systemMenuBar().children, "", system);
  EXPECT_EQ(built(host::MenuSystem::Context), system);
}

// The posting hook holds posted by reference, so the vector has to outlive the returned delegate.
host::AppDelegate delegateRecording(std::vector<std::string>& posted) {
  host::AppServices services;
  services.postSignal = [&posted](std::string_view name) { posted.emplace_back(name); };
  return host::AppDelegate(std::move(services));
}

TEST(HostMenus, EveryCommandPostsItsName) {
  Menu bar = host::systemMenuBar();
  host::MenuBuilder builder(host::MenuSystem::Main, bar);
  host::addHostMenus(builder);
  std::vector<std::string> posted;
  host::AppDelegate delegate = delegateRecording(posted);
  std::vector<std::string> fired;
  // Walks the bar in the same depth-first order as flatten and fires each command once.
  std::function<void(const std::vector<MenuElement>&)> fireAll = [&](const std::vector<MenuElement>& elements) {
    for (const MenuElement& e : elements) {
      if (const auto* c = std::get_if<KeyCommand>(&e.item)) {
        const size_t before = posted.size();
        delegate.perform(*c);
        // Only the last name posted during this command is recorded, or "nothing" when the count
        // did not grow.
        fired.push_back(c->input + " -> " + (posted.size() > before ? posted.back() : "nothing"));
      } else {
        fireAll(std::get<Menu>(e.item).children);
      }
    }
  };
  fireAll(bar.children);
  const std::string ui = "com.harbenlode.arbelune.ui.";
  // The Help entry has no key, which yields the row " -> nothing".
  const std::vector<std::string> expected = {
      ", -> " + ui + "settings", "q -> nothing", "w -> nothing", "z -> nothing", "z -> nothing", "x -> nothing",
      "c -> nothing", "v -> nothing", "a -> nothing",
      "1 -> " + ui + "section.Home", "2 -> " + ui + "section.Tuner", "3 -> " + ui + "section.Scores",
      "4 -> " + ui + "section.Recording", "5 -> " + ui + "section.Projects", "6 -> " + ui + "section.Journal",
      "7 -> " + ui + "section.Piano", "8 -> " + ui + "section.Stats", "f -> nothing",
      "\\ -> com.harbenlode.arbelune.metronome.toggle", "= -> com.harbenlode.arbelune.metronome.bpm.plus1",
      "- -> com.harbenlode.arbelune.metronome.bpm.minus1", "UpArrow -> com.harbenlode.arbelune.metronome.bpm.plus1",
      "DownArrow -> com.harbenlode.arbelune.metronome.bpm.minus1", "m -> nothing", " -> nothing",
  };
  EXPECT_EQ(fired, expected);
}

TEST(HostMenus, UiCommandWithoutTextUiPostsNothing) {
  std::vector<std::string> posted;
  host::AppDelegate delegate = delegateRecording(posted);
  // Only a dictionary with a text "ui" entry and only text values gets through; one non-text entry
  // such as "n": true is enough to post nothing.
  const nm::Value plists[] = {
      nm::Value(),                                          // absent
      nm::Value("section.Home"),                            // not a dictionary
      nm::Object{{"k", "metToggle"}},                       // no "ui"
      nm::Object{{"ui", 4}},                                // not text to text
      nm::Object{{"ui", "section.Home"}, {"n", true}},      // not text to text
  };
  for (const nm::Value& plist : plists) delegate.perform(KeyCommand{"x", "x", host::kCommand, CommandAction::UiCommand, plist});
  EXPECT_TRUE(posted.empty());
  // The posted name is the ui prefix followed by the "ui" value as given, with no check against
  // known sections.
  delegate.perform(KeyCommand{"x", "x", host::kCommand, CommandAction::UiCommand, nm::Object{{"ui", "anything"}}});
  EXPECT_EQ(posted, std::vector<std::string>{"com.harbenlode.arbelune.ui.anything"});
}

}  // namespace
}  // namespace arbelune::testing
