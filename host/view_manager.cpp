/*
 * Serves the NativeViews module. create, update, setFrame, command and remove check their
 * arguments on the calling thread against the definitions and the live_ table of tags. They then
 * post the work to MainSide on the main queue, which owns the native views. Tags grow with each
 * create and go to JavaScript as doubles. Events from a view reach the deliver hook only while its
 * tag is still held and the surface is open. close runs closeAll synchronously once, after which
 * MainSide makes no more views.
 */
#include "host/view_manager.h"

#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "platform/system_log.h"

namespace arbelune::host {
namespace {

// Larger tags could not round-trip through a JavaScript number exactly, so liveTag refuses them.
constexpr double kLargestTag = 9007199254740992.0;  // 2^53: every smaller integer is an exact double

std::string numberText(double number) {
  char text[32];
  // 32 characters hold the shortest to_chars form of any double.
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  return std::string(text, end);
}

}  // namespace

// The views themselves, touched only on the main thread. Work reaches it
// posted in call order, so a view is always made before it is updated,
// commanded or removed.
class ViewManager::MainSide final : public std::enable_shared_from_this<MainSide> {
 public:
  using Deliver = decltype(Hooks::deliver);

  MainSide(platform::DispatchQueue& queue, std::shared_ptr<ViewSurface> surface, Deliver deliver)
      : queue_(queue), surface_(std::move(surface)), deliver_(std::move(deliver)) {}

  // Any thread.
  void post(std::function<void(MainSide&)> work) {
    // Capturing shared_from_this keeps MainSide alive until the queued work has run, even if the
    // ViewManager is gone.
    queue_.post([self = shared_from_this(), work = std::move(work)] { work(*self); });
  }
  void sync(std::function<void(MainSide&)> work) {
    queue_.sync([self = shared_from_this(), work = std::move(work)] { work(*self); });
  }

  void create(uint64_t tag, const nm::ViewDef& def, const nm::ViewDef::Apply& props, const ViewFrame& frame) {
    if (closed_) return;
    std::unique_ptr<nm::NativeView> view = def.make(surface_ ? surface_->parent() : nullptr);
    if (!view) {
      platform::logSystem(def.name() + ": its definition made no view");
      return;
    }
    for (const std::string& event : def.eventNames()) {
      // The listener holds a weak pointer, so an event fired after MainSide is gone sends nothing.
      view->senderToConnect(event).connect([weak = weak_from_this(), tag, event](const nm::Object& body) {
        if (auto self = weak.lock()) self->send(tag, event, body);
      });
    }
    props(*view);
    nm::NativeView& made = *view;
    // Recorded before surface_->add, so events the view fires while being placed find its tag and
    // reach deliver.
    views_.emplace(tag, std::move(view));
    if (surface_) surface_->add(made, frame);
  }

  void update(uint64_t tag, const nm::ViewDef::Apply& props) {
    if (nm::NativeView* view = find(tag)) props(*view);
  }

  void setFrame(uint64_t tag, const ViewFrame& frame) {
    nm::NativeView* view = find(tag);
    if (view && surface_) surface_->setFrame(*view, frame);
  }

  void command(uint64_t tag, const nm::ViewDef& def, const std::string& name, const nm::Array& args) {
    if (nm::NativeView* view = find(tag)) def.dispatchCommand(*view, name, args);
  }

  void remove(uint64_t tag) {
    const auto it = views_.find(tag);
    if (it == views_.end()) return;
    // Out of the table before it goes, so anything it sends while going is dropped.
    std::unique_ptr<nm::NativeView> view = std::move(it->second);
    views_.erase(it);
    destroy(std::move(view));
  }

  void closeAll() {
    closed_ = true;
    // Moved out first so destroy calls, and any sends during them, see an empty table; closed_
    // stops creates still queued.
    std::map<uint64_t, std::unique_ptr<nm::NativeView>> views = std::move(views_);
    views_.clear();
    // The most recent (topmost) first.
    for (auto it = views.rbegin(); it != views.rend(); ++it) destroy(std::move(it->second));
  }

 private:
  nm::NativeView* find(uint64_t tag) {
    const auto it = views_.find(tag);
    return it == views_.end() ? nullptr : it->second.get();
  }

  void send(uint64_t tag, const std::string& event, const nm::Object& body) {
    if (closed_ || !find(tag) || (surface_ && !surface_->isOpen())) return;
    deliver_(tag, event, body);
  }

  void destroy(std::unique_ptr<nm::NativeView> view) {
    if (surface_) {
      surface_->destroy(std::move(view));
    } else {
      view.reset();
    }
  }

  platform::DispatchQueue& queue_;
  const std::shared_ptr<ViewSurface> surface_;
  const Deliver deliver_;
  std::map<uint64_t, std::unique_ptr<nm::NativeView>> views_;  // by tag, so in creation order
  bool closed_ = false;
};

ViewManager::ViewManager(std::vector<const nm::ViewDef*> definitions, platform::DispatchQueue& mainQueue,
                         std::shared_ptr<ViewSurface> surface, Hooks hooks)
    : definitions_(std::move(definitions)),
      hooks_(std::move(hooks)),
      main_(std::make_shared<MainSide>(mainQueue, std::move(surface), hooks_.deliver)) {
  // Names must be unique because definition() returns the first match; a duplicate throws from the
  // constructor.
  for (size_t i = 0; i < definitions_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (definitions_[i]->name() == definitions_[j]->name()) {
        throw std::logic_error("two views are named " + definitions_[i]->name());
      }
    }
  }
  nm::ModuleDefinition api("NativeViews");
  // Each function captures this, so functions_ must not be called after the manager is destroyed.
  api.function("create", [this](std::string viewName, std::optional<nm::Object> props,
                                std::optional<ViewFrame> frame) { return create(viewName, props, frame); })
      .function("update", [this](double tag, std::optional<nm::Object> props) { update(tag, props); })
      .function("setFrame", [this](double tag, ViewFrame frame) { setFrame(tag, frame); })
      .function("command", [this](double tag, std::string commandName, std::optional<nm::Array> args) {
        command(tag, commandName, args);
      })
      .function("remove", [this](double tag) { remove(tag); });
  functions_ = api.functions();
}

ViewManager::~ViewManager() { close(); }

void ViewManager::close() {
  // exchange makes close run once across the destructor and explicit calls; sync blocks until the
  // main queue has run closeAll.
  if (closed_.exchange(true)) return;
  main_->sync([](MainSide& m) { m.closeAll(); });
}

bool ViewManager::isLive(uint64_t tag) const { return live_.count(tag) > 0; }

uint64_t ViewManager::listenerTag(const nm::Value& tag, const std::string& event) const {
  const double* number = tag.getIf<double>();
  if (!number) nm::refuse("NativeViews.addListener", "the tag must be a number");
  const uint64_t found = liveTag(*number, "NativeViews.addListener");
  const nm::ViewDef& def = *live_.at(found).definition;
  if (!def.declaresEvent(event)) {
    nm::refuse("NativeViews.addListener", def.name() + " sends no event \"" + event + "\"");
  }
  return found;
}

double ViewManager::create(const std::string& viewName, const std::optional<nm::Object>& props,
                           const std::optional<ViewFrame>& frame) {
  const nm::ViewDef* def = definition(viewName);
  if (!def) nm::refuse("NativeViews.create", "no view is named \"" + viewName + "\"");
  nm::ViewDef::Apply apply = prepare(*def, props, "NativeViews.create");
  // The tag is live at once, before the main queue has made the view, so calls that follow can
  // name it; their posted work runs after the create.
  const uint64_t tag = nextTag_++;
  live_.emplace(tag, LiveView{def});
  // A missing frame becomes a default ViewFrame.
  main_->post([tag, def, apply = std::move(apply), frame = frame.value_or(ViewFrame{})](MainSide& m) {
    m.create(tag, *def, apply, frame);
  });
  return static_cast<double>(tag);
}

void ViewManager::update(double tag, const std::optional<nm::Object>& props) {
  const uint64_t found = liveTag(tag, "NativeViews.update");
  nm::ViewDef::Apply apply = prepare(*live_.at(found).definition, props, "NativeViews.update");
  main_->post([found, apply = std::move(apply)](MainSide& m) { m.update(found, apply); });
}

void ViewManager::setFrame(double tag, const ViewFrame& frame) {
  const uint64_t found = liveTag(tag, "NativeViews.setFrame");
  main_->post([found, frame](MainSide& m) { m.setFrame(found, frame); });
}

void ViewManager::command(double tag, const std::string& commandName, const std::optional<nm::Array>& args) {
  const uint64_t found = liveTag(tag, "NativeViews.command");
  const nm::ViewDef* def = live_.at(found).definition;
  if (!def->hasCommand(commandName)) {
    nm::refuse("NativeViews.command", def->name() + " has no command \"" + commandName + "\"");
  }
  main_->post([found, def, commandName, args = args.value_or(nm::Array{})](MainSide& m) {
    m.command(found, *def, commandName, args);
  });
}

void ViewManager::remove(double tag) {
  const uint64_t found = liveTag(tag, "NativeViews.remove");
  // Erased now, so later calls with this tag are refused at once, while the native view goes only
  // when the posted work runs.
  live_.erase(found);
  if (hooks_.removed) hooks_.removed(found);
  main_->post([found](MainSide& m) { m.remove(found); });
}

uint64_t ViewManager::liveTag(double tag, const char* function) const {
  // 3.0 passes as tag 3; 0, 2.5, NaN and 2^53 fail the integral test and are reported with the
  // number as text, for example "2.5".
  const bool integral = tag >= 1 && tag < kLargestTag && std::trunc(tag) == tag;
  if (integral && live_.count(static_cast<uint64_t>(tag))) return static_cast<uint64_t>(tag);
  nm::refuse(function, "no view has tag " + numberText(tag));
}

const nm::ViewDef* ViewManager::definition(const std::string& viewName) const {
  for (const nm::ViewDef* def : definitions_) {
    if (def->name() == viewName) return def;
  }
  return nullptr;
}

nm::ViewDef::Apply ViewManager::prepare(const nm::ViewDef& def, const std::optional<nm::Object>& props,
                                        const char* function) const {
  // With no props the apply step does nothing, so create makes the view with its defaults and
  // update posts a no-op in order.
  if (!props) return [](nm::NativeView&) {};
  for (const auto& [key, value] : *props) {
    // Every key is checked before any is prepared, so one unknown prop refuses the whole call.
    if (!def.hasProp(key)) nm::refuse(function, def.name() + " has no prop \"" + key + "\"");
  }
  return def.prepareProps(*props);
}

}  // namespace arbelune::host
