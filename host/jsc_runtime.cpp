// The JavaScriptCore binding. One translation unit on purpose: the engine's
// headers stay here, and everything that touches a JSValueRef runs on the
// JavaScript thread (checked with assert(onJsThread())).

#include "host/jsc_runtime.h"

#include <JavaScriptCore/JavaScript.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/view_manager.h"
#include "platform/dispatch.h"
#include "platform/handoff_annotation.h"

// Exported by the library but declared only in a private header.
extern "C" JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx,
                                                                       JSObjectRef function,
                                                                       JSValueRef* exception);

// Exported by the library's WTF layer; the C API never calls it, which leaves
// the "main" run loop unset and crashes the engine's first full-collection
// timer (it asks the memory-pressure handler, whose timer needs that loop).
namespace WTF {
void initializeMainThread();
}

namespace nm::jsc {
namespace {

// ---------------------------------------------------------------------------
// The JavaScript thread: a std::thread running its own GMainContext.

class JsThread final : public platform::Executor {
 public:
  // The context and loop exist before the thread starts, so post() may attach sources before run()
  // has begun; they run once the loop does.
  JsThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  // A destructor reached without an earlier finish() still drains what was posted and joins; after
  // finish() the thread is no longer joinable, so only the loop and context are released here.
  ~JsThread() override {
    if (thread_.joinable()) finish([] {});
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);  // destroys work that never ran, with its captures
  }

  // FIFO from any thread. An idle source, never g_main_context_invoke: that
  // would run the work inline, re-entrantly, when posted from this thread.
  void post(platform::Work work) override {
    // The lock pairs with the closed_ write in finish(), so no post can slip in between the check
    // and a concurrent close.
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropped; `work` is destroyed by the caller, outside the lock
    GSource* source = g_idle_source_new();
    // Default priority, like the timers, so that posts and timers take turns.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The work moves to the heap so the source can own it: deleteWork frees it when GLib destroys
    // the source, whether or not it ran.
    auto* item = new platform::Work(std::move(work));
    // Paired with handoffAcquire in runWork, on the JavaScript thread.
    platform::handoffRelease(item);
    g_source_set_callback(source, &JsThread::runWork, item, &JsThread::deleteWork);
    // Attaching gives the context its own reference to the source, so dropping ours at once leaves
    // the source alive until it has run.
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Runs `last` after everything posted so far, refuses later posts, stops
  // the loop and joins the thread.
  void finish(platform::Work last) {
    // Posts run in FIFO order, so `last` runs after everything posted before finish(); a post that
    // lands after this item but before closed_ is set is never run and is destroyed with the
    // context.
    post([this, last = std::move(last)] {
      last();
      std::lock_guard lock(mutex_);
      closed_ = true;
      g_main_loop_quit(loop_);
    });
    // Joining from the JavaScript thread itself would never return; Core::stop refuses that case
    // before calling here.
    thread_.join();
  }

  // id_ is written by the new thread at the start of run(), so until then isCurrent() is false on
  // every thread; it is atomic because other threads read it.
  bool isCurrent() const { return std::this_thread::get_id() == id_.load(); }
  GMainContext* context() const { return context_; }

 private:
  void run() {
    id_ = std::this_thread::get_id();
    // Makes this context the thread-default one for code on this thread that asks GLib for it, and
    // restores the previous default once the loop has quit.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Returning G_SOURCE_REMOVE makes each post a one-shot; GLib then destroys the source and
  // deleteWork frees the work.
  static gboolean runWork(gpointer work) {
    platform::handoffAcquire(work);
    (*static_cast<platform::Work*>(work))();
    return G_SOURCE_REMOVE;
  }
  static void deleteWork(gpointer work) { delete static_cast<platform::Work*>(work); }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  bool closed_ = false;
  std::atomic<std::thread::id> id_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Engine helpers. None of them keeps a JSValueRef anywhere but on the stack or
// inside another JavaScript object, so the collector always sees them.

class JsString {
 public:
  // Converts through UTF-16 and creates the engine string from those code units; the wrapper owns
  // that reference, and copying is deleted so it is released exactly once.
  explicit JsString(std::string_view utf8) {
    const std::u16string units = utf8::toUtf16(utf8);
    ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
  }
  ~JsString() { JSStringRelease(ref_); }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  // Lets a temporary JsString go straight into engine calls; the temporary lives to the end of the
  // full expression, past the call.
  operator JSStringRef() const { return ref_; }

 private:
  JSStringRef ref_;
};

// Copies the string's UTF-16 code units into a buffer of its length, then re-encodes them as
// UTF-8; `s` is not released here and stays the caller's.
std::string toUtf8(JSStringRef s) {
  std::u16string units(JSStringGetLength(s), u'\0');
  std::memcpy(units.data(), JSStringGetCharactersPtr(s), units.size() * sizeof(char16_t));
  return utf8::fromUtf16(units.data(), units.size());
}

// Null when converting to a string throws (a symbol, a throwing toString).
std::optional<std::string> stringOf(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  // A conversion that throws yields a null string; the exception itself is discarded, never
  // rethrown into the script.
  if (!s) return std::nullopt;
  std::string out = toUtf8(s);
  JSStringRelease(s);
  return out;
}

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) { return JSValueMakeString(ctx, JsString(utf8)); }

// Passes no exception slot, so a getter that throws is not reported to the caller here.
JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  return JSObjectGetProperty(ctx, object, JsString(name), nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone) {
  JSObjectSetProperty(ctx, object, JsString(name), value, attributes, nullptr);
}

// For host bindings installed with these attributes, scripts can neither overwrite nor delete
// them.
constexpr JSPropertyAttributes kFixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;

// Null for a missing value, a primitive, or an object that is not callable, so callers test a
// single pointer.
JSObjectRef asFunction(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  return JSObjectIsFunction(ctx, object) ? object : nullptr;
}

JSValueRef toJs(JSContextRef ctx, const Value& value);

JSValueRef arrayToJs(JSContextRef ctx, const Array& items) {
  // Built element by element so that each element is reachable from the
  // array (held on the stack) before the next one is allocated.
  JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  for (size_t i = 0; i < items.size(); ++i) {
    JSObjectSetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), toJs(ctx, items[i]), nullptr);
  }
  return array;
}

// Entries are set in their stored order; a key that appears twice ends with its last value.
JSValueRef objectToJs(JSContextRef ctx, const Object& entries) {
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& [key, item] : entries) setProperty(ctx, object, key, toJs(ctx, item));
  return object;
}

// Switches on the variant's index, so the cases follow the order of Value::Storage's alternatives:
// undefined, null, bool, double, string, Array, Object; any later alternative becomes undefined.
JSValueRef toJs(JSContextRef ctx, const Value& value) {
  const Value::Storage& s = value.storage();
  switch (s.index()) {
    case 0: return JSValueMakeUndefined(ctx);
    case 1: return JSValueMakeNull(ctx);
    case 2: return JSValueMakeBoolean(ctx, std::get<bool>(s));
    case 3: return JSValueMakeNumber(ctx, std::get<double>(s));
    case 4: return makeString(ctx, std::get<std::string>(s));
    case 5: return arrayToJs(ctx, std::get<Array>(s));
    case 6: return objectToJs(ctx, std::get<Object>(s));
    default: return JSValueMakeUndefined(ctx);  // a callback never goes back to JavaScript
  }
}

// Thrown while converting a JavaScript value; the path grows as it unwinds
// ("[2].key"), so nothing is spent on naming when conversion succeeds.
struct Refusal {
  std::string path;
  std::string expectation;
};

// Depth starts at 0 for each argument and grows by 1 per array element or object field, so a
// self-referencing object ends with "nested too deeply" instead of recursing forever.
constexpr int kMaxDepth = 64;          // deeper is almost surely a cycle
// 2^24, that is 16,777,216 elements; it is checked after the shape's maxElements cut, so a long
// array under a small cap passes.
constexpr double kMaxLength = 1 << 24;  // refuses `a.length = 1e9` before allocating

// Prefixes the failing child's segment while the Refusal unwinds: converting [{a: Symbol()}] fails
// at ".a", then gains "[0]" in front, giving "[0].a"; argumentsToNative adds the function and
// argument index last.
template <class Convert>
Value withSegment(std::string segment, Convert convert) {
  try {
    return convert();
  } catch (Refusal& r) {
    r.path.insert(0, segment);
    throw;
  }
}

// One argument's conversion, guided by the shape its function declares. A
// value of the wrong kind becomes an empty value of its own kind, which the
// framework refuses with its own words; nothing after it is converted, since
// the framework converts in the same order and stops at that refusal.
class ArgumentConversion {
 public:
  using Kind = ArgumentShape::Kind;

  explicit ArgumentConversion(JSContextRef ctx) : ctx_(ctx) {}

  // Sticky: once any shape check fails it stays true for the rest of the argument list, which is
  // why one instance spans all the arguments of a call.
  bool refused() const { return refused_; }

  // Booleans and numbers are always converted, a mismatch only setting the flag, while strings,
  // arrays and objects of the wrong kind become empty values, so no more JavaScript is read from
  // them. Example: shape Number given "7" sets refused_ and returns "".
  Value convert(JSValueRef value, int depth, const ArgumentShape* shape) {
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined: return nullish(Value(), shape);
      case kJSTypeNull: return nullish(nullptr, shape);
      case kJSTypeBoolean: return primitive(JSValueToBoolean(ctx_, value), Kind::Boolean, shape);
      case kJSTypeNumber: return primitive(JSValueToNumber(ctx_, value, nullptr), Kind::Number, shape);
      case kJSTypeString:
        if (refuses(Kind::String, shape)) return std::string();
        // Converting a string value to a string does not throw, so the optional is always filled
        // here.
        return *stringOf(ctx_, value);
      case kJSTypeObject: break;
      default: throw Refusal{"", "symbols and BigInts cannot be passed"};
    }
    // Only objects are depth-checked, so primitives are accepted at any depth; an object at depth
    // 65 (the argument itself being depth 0) is refused.
    if (depth > kMaxDepth) throw Refusal{"", "nested too deeply"};
    JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
    // A function nested inside an argument is refused here; only a function that is itself an
    // argument can become a callback, through HoldCallback.
    if (JSObjectIsFunction(ctx_, object)) throw Refusal{"", "a function cannot be passed"};
    if (JSValueIsArray(ctx_, object)) {
      if (refuses(Kind::Array, shape)) return Array{};
      return array(object, depth, shape);
    }
    if (refuses(Kind::Object, shape)) return Object{};
    // A record shape reads only its declared keys; with no shape or a non-record one, every
    // enumerable property name the engine lists is copied.
    return shape && shape->record ? record(object, depth, *shape) : plainObject(object, depth);
  }

 private:
  // A missing shape or Kind::Any accepts everything; any other kind must match exactly.
  bool refuses(Kind kind, const ArgumentShape* shape) {
    const bool wrong = shape && shape->kind != Kind::Any && shape->kind != kind;
    refused_ = refused_ || wrong;
    return wrong;
  }
  // Undefined and null pass when the shape is missing, Any, or nullable; the value is returned
  // either way, so the framework sees what it must refuse.
  Value nullish(Value value, const ArgumentShape* shape) {
    refused_ = refused_ || (shape && shape->kind != Kind::Any && !shape->nullable);
    return value;
  }
  // Returned even when refused, since only the flag matters afterwards and a primitive costs
  // nothing to carry.
  Value primitive(Value value, Kind kind, const ArgumentShape* shape) {
    refuses(kind, shape);
    return value;
  }

  // Only as many elements as the record key keeps are read.
  Value array(JSObjectRef array, int depth, const ArgumentShape* shape) {
    const ArgumentShape* element = shape ? shape->element.get() : nullptr;
    double length = JSValueToNumber(ctx_, getProperty(ctx_, array, "length"), nullptr);
    // Example: maxElements 3 with a length of 10 reads indices 0 to 2 only; a maxElements of 0
    // means no cut.
    if (shape && shape->maxElements > 0) length = std::min(length, static_cast<double>(shape->maxElements));
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(length <= kMaxLength)) throw Refusal{"", "array too long"};
    Array out;
    out.reserve(static_cast<size_t>(length));
    // The loop also stops as soon as any element has been refused, leaving later elements unread.
    for (unsigned i = 0; i < static_cast<unsigned>(length) && !refused_; ++i) {
      JSValueRef exception = nullptr;
      JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, array, i, &exception);
      // An element getter that throws becomes a Refusal whose path already names its index.
      if (exception) throw Refusal{"[" + std::to_string(i) + "]", "reading it threw"};
      out.push_back(withSegment("[" + std::to_string(i) + "]", [&] { return convert(item, depth + 1, element); }));
    }
    return out;
  }

  // Only the keys the record declares, in its order: it reads no other. An
  // undefined key is left out, as the record then keeps its default.
  Value record(JSObjectRef object, int depth, const ArgumentShape& shape) {
    Object out;
    for (const auto& [key, field] : shape.fields) {
      // Checked before each key, so after a refused field no further getters run.
      if (refused_) break;
      JSValueRef exception = nullptr;
      JSValueRef item = JSObjectGetProperty(ctx_, object, JsString(key), &exception);
      if (exception) throw Refusal{"." + key, "reading it threw"};
      if (JSValueIsUndefined(ctx_, item)) continue;
      out.emplace_back(key, withSegment("." + key, [&] { return convert(item, depth + 1, &field); }));
    }
    return out;
  }

  Value plainObject(JSObjectRef object, int depth) {
    // The name array is engine-owned and must be released on both the normal path and when a
    // Refusal or any other exception escapes, hence the catch-all that rethrows.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
    const size_t count = JSPropertyNameArrayGetCount(names);
    Object out;
    out.reserve(count);
    try {
      for (size_t i = 0; i < count; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        std::string key = toUtf8(name);
        JSValueRef exception = nullptr;
        JSValueRef item = JSObjectGetProperty(ctx_, object, name, &exception);
        if (exception) throw Refusal{"." + key, "reading it threw"};
        // Values without a shape nest without one: every descendant is converted with a null shape
        // and accepts any kind.
        Value converted = withSegment("." + key, [&] { return convert(item, depth + 1, nullptr); });
        out.emplace_back(std::move(key), std::move(converted));
      }
    } catch (...) {
      JSPropertyNameArrayRelease(names);
      throw;
    }
    JSPropertyNameArrayRelease(names);
    return out;
  }

  JSContextRef ctx_;
  bool refused_ = false;
};

// How a function passed as an argument becomes a callback; none refuses it.
using HoldCallback = std::function<Callback(JSContextRef, JSObjectRef)>;

// The declared arguments of `function` (extra ones are ignored, as the
// framework would ignore them anyway); a refusal names the argument. After
// an argument of the wrong kind the rest are not converted. A function is
// accepted as an argument itself, never inside one.
Array argumentsToNative(JSContextRef ctx, const FunctionDef& function, size_t argc, const JSValueRef argv[],
                        const HoldCallback& hold = {}) {
  // Only min(argc, arity) arguments are read: with arity 2, three passed arguments give two
  // values, and one passed argument gives one, the missing one simply absent.
  Array args;
  const size_t count = std::min(argc, function.arity);
  args.reserve(count);
  ArgumentConversion conversion(ctx);
  for (size_t i = 0; i < count && !conversion.refused(); ++i) {
    // An argument beyond the declared shapes converts with no shape and accepts any kind.
    const ArgumentShape* shape = i < function.shapes.size() ? &function.shapes[i] : nullptr;
    try {
      // With a holder, a function in any position goes to the holder before and regardless of its
      // shape; without one it reaches convert() and is refused there.
      JSObjectRef fn = hold ? asFunction(ctx, argv[i]) : nullptr;
      args.push_back(fn ? Value(hold(ctx, fn)) : conversion.convert(argv[i], 0, shape));
    } catch (const Refusal& r) {
      // The message names the function, the argument index and the path, e.g. "set argument
      // 1[0].a".
      refuse(function.name + " argument " + std::to_string(i) + r.path, r.expectation);
    }
  }
  return args;
}

// Every host function is an object of one class whose private data holds the
// C++ callable: JSObjectMakeFunctionWithCallback carries no user data.
using NativeCall = std::function<JSValueRef(JSContextRef, size_t argc, const JSValueRef argv[], JSValueRef* exception)>;

// Heap-allocated per host function and stored as the object's private data; finalizeNative deletes
// it when the collector finalizes the object.
struct NativeFunction {
  NativeCall call;
};

// The only call hook of functionClass_: it recovers the callable from the object's private data
// and runs it, ignoring the `this` argument.
JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
  try {
    return native->call(ctx, argc, argv, exception);
  } catch (const std::exception& e) {
    // C++ exceptions must not unwind through the engine's frames.
    JSValueRef message = makeString(ctx, e.what());
    *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
  }
  // Reached only after a C++ exception, with the Error already stored in *exception for the engine
  // to throw.
  return JSValueMakeUndefined(ctx);
}

// May run on any thread: it only frees the callable, whose captures are plain data.
void finalizeNative(JSObjectRef function) { delete static_cast<NativeFunction*>(JSObjectGetPrivate(function)); }

}  // namespace

// ---------------------------------------------------------------------------

class Runtime::Core final : public HostContext, public std::enable_shared_from_this<Core> {
 public:
  // A missing console sink falls back to stdout and stderr, so later options_.console calls need
  // no null check.
  explicit Core(RuntimeOptions options) : options_(std::move(options)) {
    if (!options_.console) options_.console = printToStandardStreams;
  }

  // Modules reach threads through these: the JavaScript thread is this runtime's own JsThread,
  // while the main and async executors are the process-wide queues.
  platform::Executor& jsThread() override { return thread_; }
  platform::Executor& mainThread() override { return platform::mainQueue(); }
  platform::Executor& asyncFunctions() override { return platform::globalQueue(); }
  void* currentWindow() override { return options_.window; }

  // Linear search by name; add() refuses duplicate names, so the first match is the only one.
  std::shared_ptr<Module> module(const std::string& name) override {
    for (const ModuleEntry& m : modules_) {
      if (m.def.name() == name) return m.module;
    }
    return nullptr;
  }

  // Any thread: the event is copied into a post, and emit runs later on the JavaScript thread,
  // where live() and the listener table are checked.
  void deliverEvent(const std::string& module, const std::string& event, Object body) override {
    thread_.post([this, module, event, body = std::move(body)] { emit(module, event, body); });
  }

  // Refuses additions after start, a second module of the same name, and a function named
  // addListener, since installModules puts its own addListener on every module object.
  void add(std::shared_ptr<Module> module) {
    if (started_) throw std::logic_error("modules are added before the runtime starts");
    ModuleDefinition def = module->describe();
    if (this->module(def.name())) throw std::logic_error("two modules are named " + def.name());
    if (def.findFunction("addListener")) throw std::logic_error(def.name() + ": addListener is reserved");
    modules_.push_back({std::move(module), std::move(def)});
  }

  void addComponent(ViewDef component) {
    if (started_) throw std::logic_error("components are added before the runtime starts");
    components_.push_back(std::move(component));
  }

  // A second start, or a start after stop, throws. The view manager is built on the caller's
  // thread before the flag is set; everything that touches the engine happens inside the posted
  // boot, on the JavaScript thread.
  void start(std::string source, std::string sourceUrl, Object launchOptions) {
    if (started_ || stopped_) throw std::logic_error("a runtime starts once");
    makeViewManager();
    started_ = true;
    thread_.post([this, source = std::move(source), sourceUrl = std::move(sourceUrl),
                  launchOptions = std::move(launchOptions)] { boot(source, sourceUrl, launchOptions); });
  }

  // Repeated calls return at once; calling from the JavaScript thread throws, since finish() would
  // then wait on its own thread.
  void stop() {
    if (stopped_) return;
    if (thread_.isCurrent()) throw std::logic_error("the runtime cannot be stopped from its own thread");
    stopped_ = true;
    if (views_) views_->close();  // first: no view may send into a context that is going
    // Teardown is queued behind everything already posted, and finish() joins, so when stop()
    // returns the context is released and the thread has ended.
    thread_.finish([this] { teardown(); });
  }

 private:
  // The definition is described once in add() and kept beside the module, so lookups and
  // installation never call describe() again.
  struct ModuleEntry {
    std::shared_ptr<Module> module;
    ModuleDefinition def;
  };
  // Ids come from one counter shared by both listener tables, so a subscription's remove() finds
  // exactly its own entry even when the same function was added twice.
  struct Listener {
    uint64_t id;
    JSObjectRef fn;
  };
  // The resolve and reject functions of one deferred promise, protected until settle() or teardown
  // unprotects them.
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  // fn and args stay protected while the timer exists; source is the GLib timeout, whose reference
  // held here is dropped by release().
  struct Timer {
    JSObjectRef fn;
    std::vector<JSValueRef> args;
    bool repeat;
    GSource* source;
  };
  // GLib's callback data for one timer: each firing looks the id up in timers_, so a ticket whose
  // timer is gone finds nothing.
  struct TimerTicket {
    Core* core;
    unsigned id;
  };
  using EventKey = std::pair<std::string, std::string>;      // module, event
  using ViewEventKey = std::pair<uint64_t, std::string>;     // view tag, event
  template <class Key>
  using ListenerTable = std::map<Key, std::vector<Listener>>;

  // Warnings and errors go to stderr, log and info to stdout, each line flushed as soon as it is
  // written.
  static void printToStandardStreams(ConsoleLevel level, const std::string& line) {
    FILE* stream = (level == ConsoleLevel::Warn || level == ConsoleLevel::Error) ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }

  bool onJsThread() const { return thread_.isCurrent(); }
  // False once teardown has begun or the bundle asked to exit: from then on,
  // events, settlements and timers are dropped.
  bool live() const { return ctx_ && !exitRequested_; }

  // ---- start-up -----------------------------------------------------------

  void boot(const std::string& source, const std::string& sourceUrl, const Object& launchOptions) {
    // The context and its globals exist before any module's create action runs, modules are
    // created before the bundle is evaluated, and "main" is called only after the bundle has had
    // the chance to register it.
    assert(onJsThread());
    createContext();
    for (const ModuleEntry& m : modules_) {
      // A module whose create action throws is reported and exits with 1 before any script runs;
      // modules after it are not created.
      if (!guarded([&] { m.def.runCreate(); }, "creating module " + m.def.name())) return requestExit(1);
    }
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx_, JsString(source), nullptr, JsString(sourceUrl), 1, &exception);
    if (exception) {
      reportUncaught(exception);
      return requestExit(1);
    }
    const auto app = apps_.find("main");
    // Without a registered "main" the runtime stays idle and reports nothing; an exit() during
    // evaluation also ends start-up here.
    if (app == apps_.end() || exitRequested_) return;
    JSValueRef options = toJs(ctx_, launchOptions);
    JSObjectCallAsFunction(ctx_, app->second, nullptr, 1, &options, &exception);
    if (exception) {
      reportUncaught(exception);
      requestExit(1);
    }
  }

  // The class has no automatic prototype and a single call hook, so every host function made from
  // it is callable; makeFunction gives each one Function.prototype afterwards.
  void createContext() {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeFunction";
    def.attributes = kJSClassAttributeNoAutomaticPrototype;
    def.callAsFunction = callNative;
    def.finalize = finalizeNative;
    functionClass_ = JSClassCreate(&def);
    ctx_ = JSGlobalContextCreate(nullptr);
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    // The built-ins the host needs later are looked up once and protected, so a script that
    // reassigns Function, TypeError, Error or Object.freeze does not change what the host uses.
    functionPrototype_ = keep(getProperty(ctx_, JSValueToObject(ctx_, getProperty(ctx_, global, "Function"), nullptr),
                                          "prototype"));
    typeErrorConstructor_ = keep(getProperty(ctx_, global, "TypeError"));
    errorConstructor_ = keep(getProperty(ctx_, global, "Error"));
    freezeFunction_ = keep(getProperty(ctx_, JSValueToObject(ctx_, getProperty(ctx_, global, "Object"), nullptr),
                                       "freeze"));
    // The rejection hook is a host function like the others; unhandledRejection prints its second
    // argument as the reason.
    JSGlobalContextSetUnhandledRejectionCallback(ctx_, function(&Core::unhandledRejection), nullptr);
    installConsole(global);
    installTimers(global);
    setProperty(ctx_, global, "queueMicrotask", function(&Core::queueMicrotask), kFixed);
    // exit exists only when the embedder supplied onExit; otherwise scripts see no global exit.
    if (options_.onExit) setProperty(ctx_, global, "exit", function(&Core::exitCall), kFixed);
    JSObjectRef registry = JSObjectMake(ctx_, nullptr, nullptr);
    setProperty(ctx_, registry, "registerApp", function(&Core::registerApp), kFixed);
    // The registry and its registerApp are frozen and fixed, so the bundle cannot replace or
    // extend AppRegistry.
    setProperty(ctx_, global, "AppRegistry", freeze(registry), kFixed);
    installModules(global);
    installViews(global);
  }

  // Protection keeps the value alive with no JavaScript reference to it; teardown unprotects the
  // four kept built-ins before releasing the context.
  JSObjectRef keep(JSValueRef value) {
    JSValueProtect(ctx_, value);
    return JSValueToObject(ctx_, value, nullptr);
  }

  JSObjectRef makeFunction(NativeCall call) {
    // The NativeFunction is owned by the new object from here on, through finalizeNative.
    JSObjectRef f = JSObjectMake(ctx_, functionClass_, new NativeFunction{std::move(call)});
    JSObjectSetPrototype(ctx_, f, functionPrototype_);  // call, apply and bind work on it
    return f;
  }

  // Binds a member function with the host-call signature to this Core, so each global is installed
  // in a single line.
  template <class Method>
  JSObjectRef function(Method method) {
    return makeFunction([this, method](JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
      return (this->*method)(ctx, argc, argv, exception);
    });
  }

  // Uses the saved Object.freeze, not a global lookup; its result is ignored because freeze
  // answers its own argument.
  JSObjectRef freeze(JSObjectRef object) {
    JSValueRef arg = object;
    JSObjectCallAsFunction(ctx_, freezeFunction_, nullptr, 1, &arg, nullptr);
    return object;
  }

  // Builds a TypeError with the kept constructor and stores it in *exception; the engine throws it
  // once the host call returns, and the undefined result is not used.
  JSValueRef throwType(JSContextRef ctx, const std::string& message, JSValueRef* exception) {
    JSValueRef arg = makeString(ctx, message);
    *exception = JSObjectCallAsConstructor(ctx, typeErrorConstructor_, 1, &arg, nullptr);
    return JSValueMakeUndefined(ctx);
  }

  // ---- modules --------------------------------------------------------------

  void installModules(JSObjectRef global) {
    // Each module becomes a frozen object under NativeModules with one fixed host function per
    // declared function, plus addListener; async calls capture the indices m and f rather than
    // references.
    JSObjectRef registry = JSObjectMake(ctx_, nullptr, nullptr);
    for (size_t m = 0; m < modules_.size(); ++m) {
      const ModuleDefinition& def = modules_[m].def;
      JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
      for (size_t f = 0; f < def.functions().size(); ++f) {
        const FunctionDef& fn = def.functions()[f];
        // Sync functions answer directly with their converted result; every other kind answers a
        // promise.
        setProperty(ctx_, object, fn.name, makeFunction(fn.kind == Kind::Sync ? syncCall(fn) : asyncCall(m, f)),
                    kFixed);
      }
      setProperty(ctx_, object, "addListener", makeFunction(addListenerCall(m)), kFixed);
      setProperty(ctx_, registry, def.name(), freeze(object), kFixed);
    }
    setProperty(ctx_, global, "NativeModules", freeze(registry), kFixed);
  }

  // `fn` lives as long as the runtime: the modules and the view manager are fixed once started.
  NativeCall syncCall(const FunctionDef& fn) {
    // invokeSync's result is converted back with toJs; an ArgumentError raised anywhere inside the
    // try becomes a thrown TypeError rather than a C++ exception crossing the engine.
    return [this, &fn](JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
      try {
        return toJs(ctx, invokeSync(fn, argumentsToNative(ctx, fn, argc, argv, callbackHolder())));
      } catch (const ArgumentError& refusal) {
        return throwType(ctx, refusal.what(), exception);
      }
    };
  }

  NativeCall asyncCall(size_t m, size_t f) {
    // The promise is made and registered under a fresh id before arguments are converted, so a
    // refused argument is reported as a rejection with code E_ARGUMENT rather than a throw.
    return [this, m, f](JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) -> JSValueRef {
      JSObjectRef resolve = nullptr;
      JSObjectRef reject = nullptr;
      JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
      // When the engine cannot make the promise, its exception is already in *exception and
      // nothing has been registered.
      if (!promise) return JSValueMakeUndefined(ctx);
      // Only pending_ holds resolve and reject outside JavaScript, so they stay protected until
      // settle() or teardown.
      JSValueProtect(ctx, resolve);
      JSValueProtect(ctx, reject);
      const uint64_t id = nextPromiseId_++;
      pending_.emplace(id, Pending{resolve, reject});
      // The native Promise carries only the id and a weak link to the core, so it may outlive the
      // runtime.
      Promise native(settlementDelivery(id));
      const FunctionDef& fn = modules_[m].def.functions()[f];
      Array args;
      try {
        args = argumentsToNative(ctx, fn, argc, argv, callbackHolder());
      } catch (const ArgumentError& refusal) {
        native.reject("E_ARGUMENT", refusal.what());
        return promise;
      }
      // The module runs with the async-functions executor and its own shared pointer; its
      // settlement comes back through settlementDelivery.
      invokeAsync(fn, args, std::move(native), asyncFunctions(), modules_[m].module);
      return promise;
    };
  }

  // ---- callbacks -------------------------------------------------------------

  // A function passed to a module is held until native code calls it (once)
  // or drops the last copy; either lands here on the JavaScript thread.
  HoldCallback callbackHolder() {
    // Each held function gets an id in callbacks_ and one shared HeldCallback; a call posts
    // callBack and the last copy's destruction posts dropCallback, both to the JavaScript thread.
    return [this](JSContextRef ctx, JSObjectRef fn) {
      JSValueProtect(ctx, fn);
      const uint64_t id = nextCallbackId_++;
      callbacks_.emplace(id, fn);
      auto held = std::make_shared<HeldCallback>(weak_from_this(), id);
      return Callback([held](Array args) {
        if (auto core = held->core.lock()) {
          // Once the core has gone the weak link no longer locks, and a call does nothing.
          core->thread_.post([core = core.get(), id = held->id, args = std::move(args)] { core->callBack(id, args); });
        }
      });
    };
  }

  // Its destructor is the release signal; when the core has already gone nothing is posted, and
  // teardown has released the function.
  struct HeldCallback {
    HeldCallback(std::weak_ptr<Core> c, uint64_t i) : core(std::move(c)), id(i) {}
    ~HeldCallback() {
      if (auto c = core.lock()) c->thread_.post([c = c.get(), id = id] { c->dropCallback(id); });
    }
    std::weak_ptr<Core> core;
    uint64_t id;
  };

  // A callback runs at most once: afterwards dropCallback unprotects and erases it, so a second
  // call finds no entry. When the runtime is no longer live the entry stays until its drop arrives
  // or teardown.
  void callBack(uint64_t id, const Array& args) {
    assert(onJsThread());
    const auto it = callbacks_.find(id);
    if (!live() || it == callbacks_.end()) return;
    std::vector<JSValueRef> argv;
    for (const Value& arg : args) argv.push_back(toJs(ctx_, arg));
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, it->second, nullptr, argv.size(), argv.data(), &exception);
    if (exception) reportUncaught(exception);
    dropCallback(id);
  }

  // The id may already be gone after callBack or teardown, so a missing entry is ignored.
  void dropCallback(uint64_t id) {
    const auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    if (ctx_) JSValueUnprotect(ctx_, it->second);
    callbacks_.erase(it);
  }

  // Any thread, at most once per promise. The weak link makes a settlement
  // after the runtime has gone a no-op.
  Promise::Deliver settlementDelivery(uint64_t id) {
    return [weak = weak_from_this(), id](Settlement s) {
      auto core = weak.lock();
      if (!core) return;
      // The Settlement moves into the post and is applied on the JavaScript thread.
      core->thread_.post([core = core.get(), id, s = std::move(s)] { core->settle(id, s); });
    };
  }

  // The entry is erased before resolve or reject is called, so a second settlement for the same id
  // is ignored; both functions are unprotected whichever one ran.
  void settle(uint64_t id, const Settlement& s) {
    assert(onJsThread());
    if (!live()) return;  // teardown releases what is still pending
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const Pending p = it->second;
    pending_.erase(it);
    // A rejection becomes an Error whose message is s.message and whose code property is s.code,
    // e.g. "E_ARGUMENT".
    JSValueRef arg = s.fulfilled ? toJs(ctx_, s.value) : rejection(s.code, s.message);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, s.fulfilled ? p.resolve : p.reject, nullptr, 1, &arg, &exception);
    JSValueUnprotect(ctx_, p.resolve);
    JSValueUnprotect(ctx_, p.reject);
    if (exception) reportUncaught(exception);
  }

  JSValueRef rejection(const std::string& code, const std::string& message) {
    JSValueRef arg = makeString(ctx_, message);
    JSObjectRef error = JSObjectMakeError(ctx_, 1, &arg, nullptr);
    setProperty(ctx_, error, "code", makeString(ctx_, code));
    return error;
  }

  // ---- events ---------------------------------------------------------------

  NativeCall addListenerCall(size_t m) {
    // Checks in order a string event name, an event the module declares, then a function; each
    // failure throws a TypeError and registers nothing.
    return [this, m](JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) -> JSValueRef {
      const ModuleDefinition& def = modules_[m].def;
      if (argc < 1 || !JSValueIsString(ctx, argv[0])) {
        return throwType(ctx, "addListener: the event name must be a string", exception);
      }
      std::string event = *stringOf(ctx, argv[0]);
      if (!def.declaresEvent(event)) {
        return throwType(ctx, "addListener: \"" + event + "\" is not an event of " + def.name(), exception);
      }
      JSObjectRef fn = argc > 1 ? asFunction(ctx, argv[1]) : nullptr;
      if (!fn) return throwType(ctx, "addListener: the listener must be a function", exception);
      return listen(ctx, listeners_, EventKey{def.name(), std::move(event)}, fn);
    };
  }

  // Adds `fn` under `key` and answers the frozen {remove()} that takes it out again.
  template <class Key>
  JSObjectRef listen(JSContextRef ctx, ListenerTable<Key>& table, Key key, JSObjectRef fn) {
    JSValueProtect(ctx, fn);
    const uint64_t id = nextListenerId_++;
    // The list is created on first use; removeListener leaves an emptied list in place.
    table[key].push_back({id, fn});
    JSObjectRef subscription = JSObjectMake(ctx, nullptr, nullptr);
    setProperty(ctx, subscription, "remove",
                makeFunction([this, &table, key, id](JSContextRef ctx, size_t, const JSValueRef*, JSValueRef*) {
                  removeListener(table, key, id);
                  return JSValueMakeUndefined(ctx);
                }),
                kFixed);
    return freeze(subscription);
  }

  template <class Key>
  void removeListener(ListenerTable<Key>& table, const Key& key, uint64_t id) {
    const auto it = table.find(key);
    if (it == table.end()) return;
    auto& list = it->second;
    const auto found = std::find_if(list.begin(), list.end(), [id](const Listener& l) { return l.id == id; });
    if (found == list.end()) return;
    // Only the entry with this id is unprotected and erased; other registrations of the same
    // function stay.
    JSValueUnprotect(ctx_, found->fn);
    list.erase(found);
  }

  template <class Key>
  static bool listening(const ListenerTable<Key>& table, const Key& key, uint64_t id) {
    const auto it = table.find(key);
    return it != table.end() &&
           std::any_of(it->second.begin(), it->second.end(), [id](const Listener& l) { return l.id == id; });
  }

  void emit(const std::string& module, const std::string& event, const Object& body) {
    emitTo(listeners_, EventKey{module, event}, body);
  }

  template <class Key>
  void emitTo(ListenerTable<Key>& table, const Key& key, const Object& body) {
    assert(onJsThread());
    if (!live()) return;
    const auto it = table.find(key);
    if (it == table.end() || it->second.empty()) return;
    // A listener may add or remove listeners; one removed meanwhile is skipped.
    const std::vector<Listener> snapshot = it->second;
    // The body is converted once and every listener receives the same JavaScript object, so
    // changes one listener makes to it are seen by the next.
    JSValueRef arg = toJs(ctx_, body);
    for (const Listener& l : snapshot) {
      // live() is checked again on each turn because a listener may call exit().
      if (!live() || !listening(table, key, l.id)) continue;
      JSValueRef exception = nullptr;
      JSObjectCallAsFunction(ctx_, l.fn, nullptr, 1, &arg, &exception);
      // A listener that throws is reported, and the remaining listeners still run.
      if (exception) reportUncaught(exception);
    }
  }

  template <class Key>
  void releaseListeners(ListenerTable<Key>& table) {
    for (auto& [key, list] : table) {
      for (const Listener& l : list) JSValueUnprotect(ctx_, l.fn);
    }
    table.clear();
  }

  // ---- native views ---------------------------------------------------------

  // The caller's thread, before the JavaScript thread starts.
  void makeViewManager() {
    // Components first: a module's view of the same name is its legacy way
    // in, which the component shadows.
    std::vector<const ViewDef*> definitions;
    for (const ViewDef& component : components_) definitions.push_back(&component);
    for (const ModuleEntry& m : modules_) {
      for (const ViewDef& view : m.def.views()) {
        // Example: a component named "Map" and a module view "Map" leave only the component's
        // definition, while a module view "Chart" with no such component is kept.
        const bool shadowed = std::any_of(components_.begin(), components_.end(),
                                          [&](const ViewDef& c) { return c.name() == view.name(); });
        if (!shadowed) definitions.push_back(&view);
      }
    }
    arbelune::host::ViewManager::Hooks hooks;
    // Main thread: the view is live there; the JavaScript side checks again on arrival.
    hooks.deliver = [weak = weak_from_this()](uint64_t tag, const std::string& event, Object body) {
      auto core = weak.lock();
      if (!core) return;
      // isLive is asked again on the JavaScript thread because the view may have been removed
      // between the main-thread event and this post.
      core->thread_.post([core = core.get(), tag, event, body = std::move(body)] {
        if (core->views_->isLive(tag)) core->emitTo(core->viewListeners_, ViewEventKey{tag, event}, body);
      });
    };
    hooks.removed = [this](uint64_t tag) { dropViewListeners(tag); };
    // The manager gets pointers into components_ and the modules' definitions, which stay where
    // they are because add() and addComponent() refuse once started.
    views_ = std::make_unique<arbelune::host::ViewManager>(std::move(definitions), platform::mainQueue(),
                                                          options_.views, std::move(hooks));
  }

  // Each view function is bound through syncCall like a synchronous module function; NativeViews
  // also gets addListener for view events and is frozen.
  void installViews(JSObjectRef global) {
    JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
    for (const FunctionDef& fn : views_->functions()) {
      setProperty(ctx_, object, fn.name, makeFunction(syncCall(fn)), kFixed);
    }
    setProperty(ctx_, object, "addListener", function(&Core::addViewListener), kFixed);
    setProperty(ctx_, global, "NativeViews", freeze(object), kFixed);
  }

  // NativeViews.addListener(tag, eventName, fn) -> {remove()}
  JSValueRef addViewListener(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    // A tag that is not a number is passed on as undefined for views_->listenerTag to judge; an
    // ArgumentError from it becomes a TypeError.
    if (argc < 2 || !JSValueIsString(ctx, argv[1])) {
      return throwType(ctx, "NativeViews.addListener: the event name must be a string", exception);
    }
    std::string event = *stringOf(ctx, argv[1]);
    JSObjectRef fn = argc > 2 ? asFunction(ctx, argv[2]) : nullptr;
    if (!fn) return throwType(ctx, "NativeViews.addListener: the listener must be a function", exception);
    const Value tag = JSValueIsNumber(ctx, argv[0]) ? Value(JSValueToNumber(ctx, argv[0], nullptr)) : Value();
    try {
      return listen(ctx, viewListeners_, ViewEventKey{views_->listenerTag(tag, event), std::move(event)}, fn);
    } catch (const ArgumentError& refusal) {
      return throwType(ctx, refusal.what(), exception);
    }
  }

  // Keys sort by tag, then event name, and the empty string sorts first, so lower_bound lands on
  // the tag's first entry and the loop erases every event of that tag, unprotecting each listener.
  void dropViewListeners(uint64_t tag) {
    auto it = viewListeners_.lower_bound(ViewEventKey{tag, std::string()});
    while (it != viewListeners_.end() && it->first.first == tag) {
      for (const Listener& l : it->second) JSValueUnprotect(ctx_, l.fn);
      it = viewListeners_.erase(it);
    }
  }

  // ---- host globals -----------------------------------------------------------

  void installConsole(JSObjectRef global) {
    // Each of log, info, warn and error joins its arguments with single spaces after display() and
    // passes the line to the console sink at that level; unlike the other globals, console is
    // writable and deletable.
    JSObjectRef console = JSObjectMake(ctx_, nullptr, nullptr);
    const std::pair<const char*, ConsoleLevel> levels[] = {
        {"log", ConsoleLevel::Log}, {"info", ConsoleLevel::Info}, {"warn", ConsoleLevel::Warn},
        {"error", ConsoleLevel::Error}};
    for (const auto& [name, level] : levels) {
      setProperty(ctx_, console, name,
                  makeFunction([this, level](JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef*) {
                    std::string line;
                    for (size_t i = 0; i < argc; ++i) {
                      if (i) line += ' ';
                      line += display(ctx, argv[i]);
                    }
                    options_.console(level, line);
                    return JSValueMakeUndefined(ctx);
                  }));
    }
    setProperty(ctx_, global, "console", console);
  }

  // Strings print as they are; plain objects and arrays as JSON; functions, Error instances,
  // primitives and objects whose JSON fails through string conversion, e.g. 42 gives "42"; a value
  // whose conversion throws gives "[unprintable]".
  std::string display(JSContextRef ctx, JSValueRef value) {
    if (JSValueIsString(ctx, value)) return *stringOf(ctx, value);
    const bool plainData = JSValueIsObject(ctx, value) && !asFunction(ctx, value) &&
                           !JSValueIsInstanceOfConstructor(ctx, value, errorConstructor_, nullptr);
    if (plainData) {
      JSValueRef exception = nullptr;
      if (JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception)) {
        std::string out = toUtf8(json);
        JSStringRelease(json);
        return out;
      }
    }
    return stringOf(ctx, value).value_or("[unprintable]");
  }

  // The stack is appended when the thrown value is an object with a non-empty string stack, so an
  // error prints its message line followed by its trace.
  void reportUncaught(JSValueRef error) {
    std::string line = "Uncaught " + display(ctx_, error);
    if (JSValueIsObject(ctx_, error)) {
      JSValueRef stack = getProperty(ctx_, JSValueToObject(ctx_, error, nullptr), "stack");
      if (JSValueIsString(ctx_, stack)) {
        const std::string trace = *stringOf(ctx_, stack);
        if (!trace.empty()) line += "\n" + trace;
      }
    }
    options_.console(ConsoleLevel::Error, line);
  }

  JSValueRef unhandledRejection(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef*) {
    if (argc > 1) options_.console(ConsoleLevel::Error, "Unhandled promise rejection: " + display(ctx, argv[1]));
    return JSValueMakeUndefined(ctx);
  }

  void installTimers(JSObjectRef global) {
    setProperty(ctx_, global, "setTimeout", function(&Core::setTimeoutCall), kFixed);
    setProperty(ctx_, global, "setInterval", function(&Core::setIntervalCall), kFixed);
    setProperty(ctx_, global, "clearTimeout", function(&Core::clearTimerCall), kFixed);
    setProperty(ctx_, global, "clearInterval", function(&Core::clearTimerCall), kFixed);
  }

  JSValueRef setTimeoutCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    return addTimer(ctx, argc, argv, false, exception);
  }
  JSValueRef setIntervalCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    return addTimer(ctx, argc, argv, true, exception);
  }

  // The GLib timeout is attached to the JavaScript thread's context, where this call already runs;
  // fn and every extra argument stay protected for as long as the timer lives. Ids are
  // pre-incremented from 0, so the first is 1 and 0 is never issued.
  JSValueRef addTimer(JSContextRef ctx, size_t argc, const JSValueRef argv[], bool repeat, JSValueRef* exception) {
    JSObjectRef fn = argc > 0 ? asFunction(ctx, argv[0]) : nullptr;
    if (!fn) return throwType(ctx, "the timer callback must be a function", exception);
    double delay = argc > 1 ? JSValueToNumber(ctx, argv[1], nullptr) : 0;
    if (!(delay >= 0)) delay = 0;  // NaN and negative delays mean "as soon as possible"
    // Capped so the conversion to guint stays in range; a larger delay waits for the cap.
    delay = std::min(delay, 2147483647.0);
    Timer timer{fn, {}, repeat, g_timeout_source_new(static_cast<guint>(delay))};
    JSValueProtect(ctx, fn);
    for (size_t i = 2; i < argc; ++i) {
      JSValueProtect(ctx, argv[i]);
      timer.args.push_back(argv[i]);
    }
    const unsigned id = ++nextTimerId_;
    // GLib frees the ticket through the destroy notify when the source is destroyed, after its
    // last firing or when it is cleared.
    g_source_set_callback(timer.source, &Core::fireTimer, new TimerTicket{this, id},
                          [](gpointer ticket) { delete static_cast<TimerTicket*>(ticket); });
    g_source_attach(timer.source, thread_.context());
    timers_.emplace(id, std::move(timer));
    return JSValueMakeNumber(ctx, id);
  }

  static gboolean fireTimer(gpointer data) {
    const auto* ticket = static_cast<TimerTicket*>(data);
    return ticket->core->fire(ticket->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Returns whether the timer stays armed.
  bool fire(unsigned id) {
    assert(onJsThread());
    const auto it = timers_.find(id);
    if (it == timers_.end() || !live()) return false;
    JSValueRef exception = nullptr;
    // An interval runs in place and stays in timers_ unless its own callback clears it.
    if (it->second.repeat) {
      const Timer& t = it->second;
      JSObjectCallAsFunction(ctx_, t.fn, nullptr, t.args.size(), t.args.data(), &exception);
    } else {
      Timer t = std::move(it->second);  // a one-shot is gone before its callback runs
      timers_.erase(it);
      JSObjectCallAsFunction(ctx_, t.fn, nullptr, t.args.size(), t.args.data(), &exception);
      // The one-shot's protections are dropped after its call; GLib removes its source because
      // fire then answers false.
      release(t);
    }
    if (exception) reportUncaught(exception);
    return timers_.count(id) > 0;  // an interval may have cleared itself
  }

  JSValueRef clearTimerCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef*) {
    if (argc > 0 && JSValueIsNumber(ctx, argv[0])) {
      const double id = JSValueToNumber(ctx, argv[0], nullptr);
      // Only numbers from 1 to nextTimerId_ are looked up, so 0, negatives, NaN and ids never
      // issued are ignored; clearTimeout(2.7) clears timer 2, since the cast truncates.
      const auto it = id >= 1 && id <= nextTimerId_ ? timers_.find(static_cast<unsigned>(id)) : timers_.end();
      if (it != timers_.end()) {
        // Destroying the source stops its firings and frees its ticket; release() then drops the
        // reference the Timer held.
        g_source_destroy(it->second.source);
        Timer t = std::move(it->second);
        timers_.erase(it);
        release(t);
      }
    }
    return JSValueMakeUndefined(ctx);
  }

  // Shared by every removal path; it only drops the Timer's own references, so the source must
  // already be destroyed or removed by GLib.
  void release(Timer& t) {
    JSValueUnprotect(ctx_, t.fn);
    for (JSValueRef arg : t.args) JSValueUnprotect(ctx_, arg);
    g_source_unref(t.source);
  }

  JSValueRef queueMicrotask(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    JSObjectRef fn = argc > 0 ? asFunction(ctx, argv[0]) : nullptr;
    if (!fn) return throwType(ctx, "queueMicrotask: the callback must be a function", exception);
    // A resolved promise's reaction is the engine's own microtask.
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    // Resolving first and then calling then(fn) on the saved promise queues fn as a reaction,
    // which receives undefined as its value.
    JSObjectCallAsFunction(ctx, resolve, nullptr, 0, nullptr, exception);
    JSObjectRef then = JSValueToObject(ctx, getProperty(ctx, promise, "then"), exception);
    JSValueRef callback = fn;
    if (then) JSObjectCallAsFunction(ctx, then, promise, 1, &callback, exception);
    return JSValueMakeUndefined(ctx);
  }

  JSValueRef exitCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    int code = 0;
    // Examples: exit() gives 0, exit(3) gives 3, exit(2.9) gives 2, and exit(300) or exit(-1)
    // gives 1; a non-number throws a TypeError.
    if (argc > 0 && !JSValueIsUndefined(ctx, argv[0])) {
      if (!JSValueIsNumber(ctx, argv[0])) return throwType(ctx, "exit: the code must be a number", exception);
      const double given = JSValueToNumber(ctx, argv[0], nullptr);
      // A process status is 0…255; anything else would wrap, so it becomes plain failure.
      code = given >= 0 && given < 256 ? static_cast<int>(given) : 1;
    }
    requestExit(code);
    return JSValueMakeUndefined(ctx);
  }

  void requestExit(int code) {
    // The first request wins: later exits, including the 1 from a failing start-up, are ignored,
    // and live() turns false at once.
    if (exitRequested_.exchange(true)) return;
    if (options_.onExit) options_.onExit(code);
  }

  // A second registration under the same name replaces the function and unprotects the old one;
  // boot only ever starts "main".
  JSValueRef registerApp(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    JSObjectRef fn = argc > 1 ? asFunction(ctx, argv[1]) : nullptr;
    if (argc < 1 || !JSValueIsString(ctx, argv[0]) || !fn) {
      return throwType(ctx, "registerApp: expected a name and a function", exception);
    }
    JSValueProtect(ctx, fn);
    auto [it, added] = apps_.try_emplace(*stringOf(ctx, argv[0]), fn);
    if (!added) {
      JSValueUnprotect(ctx, it->second);
      it->second = fn;
    }
    return JSValueMakeUndefined(ctx);
  }

  // ---- teardown ---------------------------------------------------------------

  template <class Action>
  bool guarded(Action action, const std::string& what) {
    // Turns a C++ exception from a module's create or destroy action into a console error and a
    // false result.
    try {
      action();
      return true;
    } catch (const std::exception& e) {
      options_.console(ConsoleLevel::Error, what + " failed: " + e.what());
      return false;
    }
  }

  void teardown() {
    assert(onJsThread());
    if (!ctx_) return;  // never started
    // Modules are destroyed in reverse order of addition while the context still exists;
    // afterwards every protected value is unprotected, pending promises are left unsettled, timers
    // are destroyed, and the context and function class are released last.
    for (auto m = modules_.rbegin(); m != modules_.rend(); ++m) {
      guarded([&] { m->def.runDestroy(); }, "destroying module " + m->def.name());
    }
    releaseListeners(listeners_);
    releaseListeners(viewListeners_);
    for (const auto& [id, p] : pending_) {
      JSValueUnprotect(ctx_, p.resolve);
      JSValueUnprotect(ctx_, p.reject);
    }
    pending_.clear();
    for (const auto& [id, fn] : callbacks_) JSValueUnprotect(ctx_, fn);
    callbacks_.clear();
    for (auto& [id, t] : timers_) {
      g_source_destroy(t.source);
      release(t);
    }
    timers_.clear();
    for (const auto& [name, fn] : apps_) JSValueUnprotect(ctx_, fn);
    apps_.clear();
    for (JSObjectRef kept : {functionPrototype_, typeErrorConstructor_, errorConstructor_, freezeFunction_}) {
      JSValueUnprotect(ctx_, kept);
    }
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
    // The class is released after the context, whose objects referred to it.
    JSClassRelease(functionClass_);
  }

  RuntimeOptions options_;
  std::vector<ModuleEntry> modules_;  // fixed once started
  std::vector<ViewDef> components_;
  std::map<uint64_t, JSObjectRef> callbacks_;  // JavaScript thread
  uint64_t nextCallbackId_ = 1;
  std::unique_ptr<arbelune::host::ViewManager> views_;  // made at start; its JavaScript side on that thread
  // started_ and stopped_ are touched only by add, start and stop on the caller's thread;
  // exitRequested_ is atomic because exit requests also come from the JavaScript thread.
  bool started_ = false;              // caller's thread
  bool stopped_ = false;              // caller's thread
  std::atomic<bool> exitRequested_{false};

  // JavaScript thread only.
  JSGlobalContextRef ctx_ = nullptr;
  JSClassRef functionClass_ = nullptr;
  JSObjectRef functionPrototype_ = nullptr;
  JSObjectRef typeErrorConstructor_ = nullptr;
  JSObjectRef errorConstructor_ = nullptr;
  JSObjectRef freezeFunction_ = nullptr;
  ListenerTable<EventKey> listeners_;
  ListenerTable<ViewEventKey> viewListeners_;
  uint64_t nextListenerId_ = 1;
  std::unordered_map<uint64_t, Pending> pending_;
  uint64_t nextPromiseId_ = 1;
  std::unordered_map<unsigned, Timer> timers_;
  unsigned nextTimerId_ = 0;
  std::map<std::string, JSObjectRef> apps_;

  // Last, so that it is destroyed (and joined) before the state its work uses.
  JsThread thread_;
};

namespace {

// Once per process, before the first context exists, on the thread that
// creates the first runtime: it becomes the engine's "main" thread, so that
// thread should live as long as the process (the process's main thread).
void initializeEngineOnce() {
  static std::once_flag once;
  std::call_once(once, [] { WTF::initializeMainThread(); });
}

}  // namespace

// The engine is initialised before the Core exists, so the first context is created after
// initializeMainThread has run.
Runtime::Runtime(RuntimeOptions options) {
  initializeEngineOnce();
  core_ = std::make_shared<Core>(std::move(options));
}

// Destruction stops the runtime, running teardown and joining the thread, before core_ is
// released.
Runtime::~Runtime() { stop(); }

// The factory receives the shared core as the module's HostContext; add() then describes and
// registers the module.
void Runtime::addModule(const ModuleFactory& factory) { core_->add(factory(core_)); }

void Runtime::addComponent(ViewDef component) { core_->addComponent(std::move(component)); }

void Runtime::start(std::string source, std::string sourceUrl, Object launchOptions) {
  core_->start(std::move(source), std::move(sourceUrl), std::move(launchOptions));
}

void Runtime::stop() { core_->stop(); }

// The shared core may outlive the Runtime, but after stop its JavaScript thread takes no more
// work.
std::shared_ptr<HostContext> Runtime::context() const { return core_; }

}  // namespace nm::jsc
