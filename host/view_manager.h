#pragma once
// The host's native views: made, updated, commanded and removed by name and
// tag, each placed at a frame in the window's content view, stacked in the
// order they were made. Calls arrive on the JavaScript thread, where every
// name, prop, command and tag is checked and props are converted, so a call
// that is refused touches no view; the views themselves live on the main
// thread. Neither engine nor toolkit code: the binding offers functions() as
// the global NativeViews, and a ViewSurface puts the views in a window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/framework/nm.h"
#include "platform/dispatch.h"

namespace arbelune::host {

// In content-view points, y down from the top left. A key left out, or a
// number that is not finite, is 0.
struct ViewFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

}  // namespace arbelune::host

template <>
struct nm::RecordTraits<arbelune::host::ViewFrame> {
  static constexpr auto fields = std::make_tuple(nm::field("x", &arbelune::host::ViewFrame::x),
                                                 nm::field("y", &arbelune::host::ViewFrame::y),
                                                 nm::field("width", &arbelune::host::ViewFrame::width),
                                                 nm::field("height", &arbelune::host::ViewFrame::height));
};

namespace arbelune::host {

// Where views go: the content view of a toolkit's window. Main thread only.
class ViewSurface {
 public:
  virtual ~ViewSurface() = default;
  // Handed to a definition's factory as the new view's parent.
  virtual void* parent() = 0;
  // Shows a new view at `frame`, above every view added before it. A view
  // the toolkit cannot show is kept unplaced.
  virtual void add(nm::NativeView& view, const ViewFrame& frame) = 0;
  virtual void setFrame(nm::NativeView& view, const ViewFrame& frame) = 0;
  // Destroys a view, unless the toolkit already has (with its window).
  virtual void destroy(std::unique_ptr<nm::NativeView> view) = 0;
  // False once the window has closed: its views' events are dropped then.
  virtual bool isOpen() const = 0;
};

class ViewManager {
 public:
  struct Hooks {
    // Main thread: one event of a live view, to be carried to the JavaScript thread.
    std::function<void(uint64_t tag, const std::string& event, nm::Object body)> deliver;
    // JavaScript thread: `tag` was removed; its listeners can go.
    std::function<void(uint64_t tag)> removed;
  };

  // `definitions` are every registered module's views, found by name; they
  // must outlive the manager. Without a surface views are made without a
  // parent and never shown. Throws std::logic_error for two views of one name.
  ViewManager(std::vector<const nm::ViewDef*> definitions, platform::DispatchQueue& mainQueue,
              std::shared_ptr<ViewSurface> surface, Hooks hooks);
  ~ViewManager();  // close()

  // JavaScript thread: create(viewName, props, frame) -> tag, update(tag,
  // props), setFrame(tag, frame), command(tag, commandName, args),
  // remove(tag). A refusal throws nm::ArgumentError naming what was refused.
  const std::vector<nm::FunctionDef>& functions() const { return functions_; }
  // JavaScript thread: the tag whose `event` a listener may hear; refuses an
  // unknown tag or an event the view does not send.
  uint64_t listenerTag(const nm::Value& tag, const std::string& event) const;
  bool isLive(uint64_t tag) const;

  // Any thread: destroys every view on the main thread and waits for that;
  // from then on nothing is made and no event is delivered. Idempotent. The
  // main queue must be running (or be the calling thread).
  void close();

 private:
  class MainSide;
  struct LiveView {
    const nm::ViewDef* definition;
  };

  double create(const std::string& viewName, const std::optional<nm::Object>& props,
                const std::optional<ViewFrame>& frame);
  void update(double tag, const std::optional<nm::Object>& props);
  void setFrame(double tag, const ViewFrame& frame);
  void command(double tag, const std::string& commandName, const std::optional<nm::Array>& args);
  void remove(double tag);

  uint64_t liveTag(double tag, const char* function) const;
  const nm::ViewDef* definition(const std::string& viewName) const;
  nm::ViewDef::Apply prepare(const nm::ViewDef& def, const std::optional<nm::Object>& props,
                             const char* function) const;

  std::vector<const nm::ViewDef*> definitions_;
  Hooks hooks_;
  const std::shared_ptr<MainSide> main_;
  std::atomic<bool> closed_{false};
  std::vector<nm::FunctionDef> functions_;
  // JavaScript thread.
  std::unordered_map<uint64_t, LiveView> live_;
  uint64_t nextTag_ = 1;
};

}  // namespace arbelune::host
