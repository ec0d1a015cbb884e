// NativeViews through the binding, with views of two modules and a surface
// that records what reaches the main thread: what JavaScript may not do is
// refused before any view is touched, events arrive in order, and nothing
// arrives once a view is removed or its window has closed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/jsc_runtime.h"
#include "host/view_manager.h"
#include "platform/dispatch.h"

namespace {

using arbelune::host::ViewFrame;
using arbelune::host::ViewSurface;

// What the main thread saw, in order.
class Journal {
 public:
  // Appends under the mutex, so lines written from different threads land one at a time, in the
  // single order the tests compare exactly.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so callers can filter or compare it without holding the
  // mutex while the runtime may still be adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records each step of its life in the journal, prefixed with the name its factory gave it, so one
// journal can tell ProbeView and OtherView apart and the tests can check the exact order of
// creation, setters, didSetProps, events and destruction.
class ProbeView : public nm::NativeView {
 public:
  ProbeView(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {
    // Construction is the first line any view leaves, before its props are set.
    journal_.add("make " + name_);
  }
  ~ProbeView() override {
    // Destruction notes its thread: off the main queue the line gets a suffix, so an expected
    // plain "destroy ProbeView" also asserts that the view died on the main thread.
    journal_.add(std::string("destroy ") + name_ + (platform::mainQueue().isCurrent() ? "" : " off the main thread"));
  }
  void setLabel(std::string label) { journal_.add(name_ + " label=" + label); }
  void setCount(int32_t count) { journal_.add(name_ + " count=" + std::to_string(count)); }
  // Logs only how many props changed in one call: create with {count: 2, label: 'first'} gives
  // "didSetProps 2", and a later update of label alone gives "didSetProps 1".
  void didSetProps(const std::vector<std::string>& changed) override {
    journal_.add(name_ + " didSetProps " + std::to_string(changed.size()));
  }
  // ping [n]: sends n "onPing" events, numbered, at once.
  void ping(const nm::Array& args) {
    // With no arguments one event is sent; otherwise the first argument is read as a double and
    // truncated to the count, so [3] sends three.
    const int n = args.empty() ? 1 : static_cast<int>(*args[0].getIf<double>());
    // Events carry seq 0 to n-1 in sending order; the tests' listeners use it to check that
    // delivery keeps that order and to stop at a chosen one.
    for (int i = 0; i < n; ++i) eventSender("onPing")({{"seq", i}});
  }

 private:
  std::string name_;
  Journal& journal_;
};

// Declares one view type under a chosen view name, plus report and closeWindow functions; ViewsRun
// registers it twice, as Probe with ProbeView and as Other with OtherView, so the tests cover
// views of two modules.
class ProbeModule : public nm::Module {
 public:
  // closeWindow defaults to doing nothing, for runs such as the duplicate-name test that have no
  // surface to close.
  ProbeModule(std::weak_ptr<nm::HostContext> context, std::string name, std::string view, Journal& journal,
              std::function<void()> closeWindow = [] {})
      : Module(std::move(context)),
        name_(std::move(name)),
        view_(std::move(view)),
        journal_(journal),
        closeWindow_(std::move(closeWindow)) {}

  nm::ModuleDefinition definition() override {
    nm::ModuleDefinition d(name_);
    nm::ViewDef view(view_);
    // Only onPing and onEcho are events and only label and count are props, so addListener for
    // onZoom, create with colour, or update with onPing used as a prop must all be refused; label
    // binds to a string setter and count to an int32_t one, which is where the type and range
    // refusals come from.
    view.events({"onPing", "onEcho"})
        .prop("label", &ProbeView::setLabel)
        .prop("count", &ProbeView::setCount)
        .command("ping", &ProbeView::ping)
        .factory([this](void*) { return std::make_unique<ProbeView>(view_, journal_); });
    // The "js " prefix marks lines that came from JavaScript; reported() keeps only those and
    // strips the prefix, while the refusal test drops them to see what reached the views.
    d.function("report", [this](std::string line) { journal_.add("js " + line); });
    // Runs the stored callback, which in ViewsRun clears the surface's open flag.
    d.function("closeWindow", [this] { closeWindow_(); });
    d.view(std::move(view));
    return d;
  }

 private:
  std::string name_;
  std::string view_;
  Journal& journal_;
  std::function<void()> closeWindow_;
};

// Stands in for the window: add and setFrame become journal lines with the frame given in
// integers, and destroy deletes the view, so ProbeView's destructor writes the destroy line.
class RecordingSurface final : public ViewSurface {
 public:
  explicit RecordingSurface(Journal& journal) : journal_(journal) {}
  void* parent() override { return this; }
  void add(nm::NativeView&, const ViewFrame& f) override { journal_.add("add " + text(f)); }
  void setFrame(nm::NativeView&, const ViewFrame& f) override { journal_.add("frame " + text(f)); }
  // Resetting here runs ~ProbeView on whatever thread the runtime calls destroy from; the
  // destructor's thread check is what exposes a wrong one.
  void destroy(std::unique_ptr<nm::NativeView> view) override { view.reset(); }
  // The third test expects no events to reach JavaScript once this reads false.
  bool isOpen() const override { return open; }

  // Atomic because closeWindow writes it from a module call, while isOpen and the test thread read
  // it.
  std::atomic<bool> open{true};

 private:
  // Each coordinate is cast to int, dropping any fraction: a frame of x 5, y 6, width 7, height 8
  // becomes "5,6 7x8".
  static std::string text(const ViewFrame& f) {
    auto n = [](double v) { return std::to_string(static_cast<int>(v)); };
    return n(f.x) + "," + n(f.y) + " " + n(f.width) + "x" + n(f.height);
  }
  Journal& journal_;
};

// One run of an app body: a runtime whose views go to a RecordingSurface, with two ProbeModules
// registered, optional components added, and the body started as the registered main.
struct ViewsRun {
  Journal journal;
  // Declared after journal because members initialise in declaration order, and the surface keeps
  // a reference to the journal.
  std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>(journal);
  std::vector<std::string> console;
  std::promise<int> exited;
  std::unique_ptr<nm::jsc::Runtime> runtime;

  explicit ViewsRun(const std::string& app, std::vector<nm::ViewDef> components = {}) {
    nm::jsc::RuntimeOptions options;
    options.console = [this](nm::jsc::ConsoleLevel, const std::string& line) { console.push_back(line); };
    // The promise takes one value; finish() is where it is read.
    options.onExit = [this](int code) { exited.set_value(code); };
    options.views = surface;
    runtime = std::make_unique<nm::jsc::Runtime>(std::move(options));
    // Modules are added before start; the duplicate-name test shows that a clash of view names is
    // reported when start runs.
    addModule("Probe", "ProbeView");
    addModule("Other", "OtherView");
    // Components are added after the modules; the shadowing test shows that one named like a
    // module's view replaces that view for create.
    for (nm::ViewDef& component : components) runtime->addComponent(std::move(component));
    // The app text becomes the body of an arrow function, so its consts are local to main, and it
    // must call exit() itself for finish() to get a status.
    runtime->start("AppRegistry.registerApp('main', () => {" + app + "});", "views.js");
  }

  void addModule(const std::string& name, const std::string& view) {
    runtime->addModule([this, name, view](std::weak_ptr<nm::HostContext> context) {
      // Every module gets a closeWindow that closes this run's one surface, so closing through
      // Probe silences OtherView's events too.
      return std::make_shared<ProbeModule>(std::move(context), name, view, journal, [this] { surface->open = false; });
    });
  }

  // Waits for exit(), then stops the runtime, which destroys the views.
  int finish() {
    auto status = exited.get_future();
    // 60 seconds guards against a hung run; on timeout the code is -1, which fails each test's
    // check for 0.
    const int code = status.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? status.get() : -1;
    // Stopping runs even after a timeout and destroys the views still alive, which is where the
    // final "destroy" lines in the expected journals come from.
    runtime->stop();
    return code;
  }

  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    for (const std::string& line : journal.lines()) {
      // rfind from position 0 is a prefix test; substr(3) removes "js ".
      if (line.rfind("js ", 0) == 0) out.push_back(line.substr(3));
    }
    return out;
  }
};

// One refused call: the label reported with it, the JavaScript expression, and the exact message
// expected after the label.
struct Refusal {
  const char* what;
  const char* call;  // JavaScript; `t` is a live tag, `r` a removed one, `f` a function
  const char* message;
};

TEST(NativeViews, RefusalsAreTypeErrorsThatNameTheThingAndTouchNoView) {
  // Each row runs inside a try and is reported as "label: message"; because the whole list is
  // compared, a row that is not refused, or is refused with a different error type, shows up as a
  // changed line.
  const std::vector<Refusal> table = {
      {"unknown view", "NativeViews.create('NoSuchView', {})", "NativeViews.create: no view is named \"NoSuchView\""},
      {"view name not a string", "NativeViews.create(7)", "create argument 0: expected a string"},
      {"unknown prop", "NativeViews.create('ProbeView', {label: 'x', colour: 'red'})",
       "NativeViews.create: ProbeView has no prop \"colour\""},
      {"prop of another module's view", "NativeViews.create('OtherView', {size: 1})",
       "NativeViews.create: OtherView has no prop \"size\""},
      {"wrong prop type", "NativeViews.create('ProbeView', {label: 3})", "ProbeView prop label: expected a string"},
      {"wrong prop type, second of two", "NativeViews.update(t, {label: 'y', count: 'many'})",
       "ProbeView prop count: expected a number"},
      {"integer prop out of range", "NativeViews.update(t, {count: 1e10})",
       "ProbeView prop count: number out of range for an integer"},
      {"unknown prop on update", "NativeViews.update(t, {onPing: 1})",
       "NativeViews.update: ProbeView has no prop \"onPing\""},
      {"a function as a prop", "NativeViews.create('ProbeView', {label: f})",
       "create argument 1.label: a function cannot be passed"},
      {"frame not an object", "NativeViews.create('ProbeView', {}, [0, 0, 10, 10])",
       "create argument 2: expected an object"},
      {"frame key not a number", "NativeViews.setFrame(t, {x: '4'})", "setFrame argument 1.x: expected a number"},
      {"missing frame", "NativeViews.setFrame(t)", "setFrame argument 1: expected an object"},
      {"unknown command", "NativeViews.command(t, 'explode', [])",
       "NativeViews.command: ProbeView has no command \"explode\""},
      {"command arguments not a list", "NativeViews.command(t, 'ping', 3)", "command argument 2: expected an array"},
      {"removed tag: update", "NativeViews.update(r, {label: 'z'})", "NativeViews.update: no view has tag 2"},
      {"removed tag: setFrame", "NativeViews.setFrame(r, {x: 1})", "NativeViews.setFrame: no view has tag 2"},
      {"removed tag: command", "NativeViews.command(r, 'ping', [])", "NativeViews.command: no view has tag 2"},
      {"removed tag: remove", "NativeViews.remove(r)", "NativeViews.remove: no view has tag 2"},
      {"removed tag: addListener", "NativeViews.addListener(r, 'onPing', f)",
       "NativeViews.addListener: no view has tag 2"},
      {"tag never made", "NativeViews.update(99, {})", "NativeViews.update: no view has tag 99"},
      {"fractional tag", "NativeViews.remove(t + 0.5)", "NativeViews.remove: no view has tag 1.5"},
      {"NaN tag", "NativeViews.remove(NaN)", "NativeViews.remove: no view has tag nan"},
      {"tag not a number", "NativeViews.update('1', {})", "update argument 0: expected a number"},
      {"undeclared event", "NativeViews.addListener(t, 'onZoom', f)",
       "NativeViews.addListener: ProbeView sends no event \"onZoom\""},
      {"listener not a function", "NativeViews.addListener(t, 'onPing', 5)",
       "NativeViews.addListener: the listener must be a function"},
  };
  // t is the first view made, so its tag is 1, and r is the second, tag 2, removed at once: that
  // is why the removed-tag rows name tag 2 and why t + 0.5 gives 1.5.
  std::string app = R"(
    const f = () => {};
    const t = NativeViews.create('ProbeView', {label: 'a'}, {x: 1, y: 2, width: 30, height: 40});
    const r = NativeViews.create('OtherView');
    NativeViews.remove(r);
    const report = NativeModules.Probe.report;
    const row = (what, call) => {
      try { call(); report(what + ': no refusal'); }
      catch (e) { report(what + ': ' + (e instanceof TypeError ? '' : 'not a TypeError: ') + e.message); }
    };
  )";
  // Each row becomes a line such as row("unknown view", () => NativeViews.create('NoSuchView',
  // {}));, and the rows run in table order.
  for (const Refusal& r : table) app += std::string("row(\"") + r.what + "\", () => " + r.call + ");\n";
  // Exiting with 3 when NativeViews is not frozen lets the assertion on 0 check that too.
  app += "exit(Object.isFrozen(NativeViews) ? 0 : 3);";

  ViewsRun run(app);
  // The console is printed on failure, since an uncaught error in the app shows only there.
  ASSERT_EQ(run.finish(), 0) << ::testing::PrintToString(run.console);
  std::vector<std::string> expected;
  for (const Refusal& r : table) expected.push_back(std::string(r.what) + ": " + r.message);
  EXPECT_EQ(run.reported(), expected);

  // Journal lines not from report were written by views and the surface: t gives make, its label,
  // didSetProps 1 and add at its frame; r gives make and add at a zero frame, as none was passed;
  // remove(r) gives destroy OtherView.
  std::vector<std::string> mainThread;
  for (const std::string& line : run.journal.lines()) {
    if (line.rfind("js ", 0) != 0) mainThread.push_back(line);
  }
  // Only the three valid calls reached views; the last line is the teardown's.
  EXPECT_EQ(mainThread, (std::vector<std::string>{"make ProbeView", "ProbeView label=a", "ProbeView didSetProps 1",
                                                  "add 1,2 30x40", "make OtherView", "add 0,0 0x0",
                                                  "destroy OtherView", "destroy ProbeView"}));
}

// The listener reports each seq, and at seq 2 it removes itself and exits, so the run ends after
// exactly three pings.
TEST(NativeViews, PropsFramesAndCommandsReachTheViewInCallOrder) {
  ViewsRun run(R"(
    const t = NativeViews.create('ProbeView', {count: 2, label: 'first'}, {x: 5, y: 6, width: 7, height: 8});
    NativeViews.update(t, {label: 'second'});
    NativeViews.setFrame(t, {x: 50, width: 70, height: NaN});
    const sub = NativeViews.addListener(t, 'onPing', (e) => {
      NativeModules.Probe.report('ping ' + e.seq);
      if (e.seq === 2) { sub.remove(); exit(0); }
    });
    NativeViews.command(t, 'ping', [3]);
  )");
  ASSERT_EQ(run.finish(), 0);
  // The expected order shows props applied in object key order (count before label), the update
  // and then the frame, a setFrame with y missing and height NaN reaching the surface as 0, and
  // the three pings after everything sent before the command.
  EXPECT_EQ(run.journal.lines(),
            (std::vector<std::string>{"make ProbeView", "ProbeView count=2", "ProbeView label=first",
                                      "ProbeView didSetProps 2", "add 5,6 7x8", "ProbeView label=second",
                                      "ProbeView didSetProps 1", "frame 50,0 70x0", "js ping 0", "js ping 1",
                                      "js ping 2", "destroy ProbeView"}));
}

TEST(NativeViews, EventsStopAtRemoveAndWhenTheWindowCloses) {
  // A removed view and a closed window must both silence events already on their way: 200 pings
  // are queued just before remove and 10 just after closeWindow, and the 300 ms timer gives them
  // time to arrive before exit.
  ViewsRun run(R"(
    const report = NativeModules.Probe.report;
    const gone = NativeViews.create('ProbeView');
    NativeViews.addListener(gone, 'onPing', (e) => report('removed view sent ' + e.seq));
    // Sent on the main thread before the view goes, but after JavaScript removed it.
    NativeViews.command(gone, 'ping', [200]);
    NativeViews.remove(gone);

    const other = NativeViews.create('OtherView');
    let heard = 0;
    NativeViews.addListener(other, 'onPing', (e) => {
      heard += 1;
      if (e.seq !== heard - 1) report('out of order ' + e.seq);
      if (heard === 500) {
        report('heard 500 in order');
        NativeModules.Probe.closeWindow();
        NativeViews.command(other, 'ping', [10]);
        setTimeout(() => exit(0), 300);
      } else if (heard > 500) {
        report('closed window sent ' + e.seq);
      }
    });
    NativeViews.command(other, 'ping', [500]);
  )");
  ASSERT_EQ(run.finish(), 0);
  // The milestone is the only report allowed: a late ping from the removed view, an out-of-order
  // seq or a ping after closing would each add a line.
  EXPECT_EQ(run.reported(), std::vector<std::string>{"heard 500 in order"});
  // The close went through the module function all the way to this surface.
  EXPECT_FALSE(run.surface->open);
}

TEST(NativeViews, AComponentShadowsTheModuleViewOfItsName) {
  // A component registered as ProbeView, with only a count prop, replaces the module's ProbeView,
  // while OtherView still comes from its module; the component's views write to this journal,
  // declared before run so it outlives the teardown that destroys them.
  Journal componentJournal;
  nm::ViewDef component("ProbeView");
  component.prop("count", &ProbeView::setCount).factory([&componentJournal](void*) {
    return std::make_unique<ProbeView>("component", componentJournal);
  });
  ViewsRun run(R"(
    const t = NativeViews.create('ProbeView', {count: 1});
    try {
      NativeViews.update(t, {label: 'x'});
    } catch (e) {
      NativeModules.Probe.report(e.message);
    }
    NativeViews.create('OtherView');
    setTimeout(() => exit(0), 50);
  )",
               [&] {
                 // Built inside an immediately called lambda so that component can be moved in; an
                 // initializer list would copy it.
                 std::vector<nm::ViewDef> defs;
                 defs.push_back(std::move(component));
                 return defs;
               }());
  ASSERT_EQ(run.finish(), 0);
  // label belongs only to the module's ProbeView, so with the component in force the update is
  // refused.
  EXPECT_EQ(run.reported(), std::vector<std::string>{"NativeViews.update: ProbeView has no prop \"label\""});
  // Make, count, didSetProps and destroy all land in the component journal, showing that create
  // used the component's factory.
  EXPECT_EQ(componentJournal.lines(), (std::vector<std::string>{"make component", "component count=1",
                                                                "component didSetProps 1", "destroy component"}));
}

TEST(NativeViews, TwoViewsOfOneNameCannotBothRegister) {
  Journal journal;
  // No options, so there is no surface, and closeWindow keeps its do-nothing default; two modules
  // claiming SameView make start throw logic_error even for an empty bundle.
  nm::jsc::Runtime runtime;
  for (const char* module : {"A", "B"}) {
    runtime.addModule([&journal, module](std::weak_ptr<nm::HostContext> context) {
      return std::make_shared<ProbeModule>(std::move(context), module, "SameView", journal);
    });
  }
  EXPECT_THROW(runtime.start("", "empty.js"), std::logic_error);
}

}  // namespace
