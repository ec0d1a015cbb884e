/*
 * Checks ViewDef, which declares a native view's events, typed props, commands and factory.
 * prepareProps converts a whole props object up front and returns a step that applies it later.
 * That step calls each setter in order and then reports the changed names to didSetProps in one
 * batch. dispatchCommand routes by name, and a view's event senders deliver only after the host
 * connects them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/framework/nm.h"

namespace {

// Records every setter, batch and command it receives so the tests can inspect them.
class Keys : public nm::NativeView {
 public:
  std::vector<std::string> keys;
  double opacity = 1;
  std::vector<std::vector<std::string>> batches;
  std::vector<nm::Array> commands;

  void setKeys(const std::vector<std::string>& k) { keys = k; }
  void setOpacity(double o) { opacity = o; }
  void flash(const nm::Array& args) { commands.push_back(args); }
  // Called once per applied step with the names of the props that step set.
  void didSetProps(const std::vector<std::string>& changed) override { batches.push_back(changed); }
};

nm::ViewDef keysView() {
  nm::ViewDef def("KeysView");
  def.events({"onKey"})
      .prop("keys", &Keys::setKeys)
      .prop("opacity", &Keys::setOpacity)
      .command("flash", &Keys::flash)
      .factory([](void*) { return std::make_unique<Keys>(); });
  return def;
}

TEST(ViewDef, PropsConvertFirstThenApplyInOneBatch) {
  const nm::ViewDef def = keysView();
  auto view = def.make(nullptr);
  auto& keys = dynamic_cast<Keys&>(*view);
  // onKey is a declared event, not a prop, so it is left out of the batch. Conversion errors would
  // surface here, before any view is touched.
  auto apply = def.prepareProps({{"keys", nm::Array{"space", "r"}}, {"onKey", "a handler"}, {"opacity", 0.5}});
  EXPECT_TRUE(keys.keys.empty()) << "nothing is applied until the main thread runs the step";
  apply(*view);
  EXPECT_EQ(keys.keys, (std::vector<std::string>{"space", "r"}));
  EXPECT_EQ(keys.opacity, 0.5);
  ASSERT_EQ(keys.batches.size(), 1u);
  EXPECT_EQ(keys.batches[0], (std::vector<std::string>{"keys", "opacity"}));
}

TEST(ViewDef, WrongTypedPropIsRefusedByName) {
  try {
    // The refusal names the view and the prop instead of an argument index.
    keysView().prepareProps({{"keys", "space"}});
    ADD_FAILURE();
  } catch (const nm::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "KeysView prop keys: expected an array");
  }
}

TEST(ViewDef, CommandsDispatchByNameAndUnknownOnesAreIgnored) {
  const nm::ViewDef def = keysView();
  auto view = def.make(nullptr);
  // Returns whether a command with that name exists; unknown names leave the view untouched.
  EXPECT_TRUE(def.dispatchCommand(*view, "flash", {3}));
  EXPECT_FALSE(def.dispatchCommand(*view, "explode", {}));
  EXPECT_EQ(dynamic_cast<Keys&>(*view).commands, (std::vector<nm::Array>{{3}}));
}

// eventSender is looked up by name on each send, so a send made before connect is lost.
TEST(ViewDef, EventSendersDeliverOnceConnected) {
  Keys view;
  std::vector<nm::Object> sent;
  view.eventSender("onKey")({{"key", "r"}});  // undeclared until the host connects it
  view.senderToConnect("onKey").connect([&](const nm::Object& body) { sent.push_back(body); });
  view.eventSender("onKey")({{"key", "space"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (nm::Object{{"key", "space"}}));
}

}  // namespace
