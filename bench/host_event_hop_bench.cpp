// How long an event takes to reach a JavaScript listener: a module event
// from a native thread, and a view event from the main thread through
// NativeViews. The listener calls back into native code, and the time from
// the send to that call is one hop (plus one sync call).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "host/jsc_runtime.h"
#include "platform/dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

class HopView : public nm::NativeView {};

class HopModule : public nm::Module {
 public:
  using Module::Module;

  nm::ModuleDefinition definition() override {
    nm::ModuleDefinition d("Hop");
    d.events({"onPing"})
        .function("listening", [this] { listening_.set_value(); })
        .function("ack", [this] {
          ackedAt_.store(Clock::now().time_since_epoch().count());
          ackedAt_.notify_one();
        });
    nm::ViewDef view("HopView");
    view.events({"onPing"}).factory([this](void*) {
      auto made = std::make_unique<HopView>();
      view_ = made.get();  // main thread, before the bundle can ask for a hop
      return made;
    });
    d.view(std::move(view));
    return d;
  }

  void waitUntilListening() { listening_.get_future().wait(); }

  // Has the view send one event on the main thread and waits for the acknowledgement.
  std::chrono::nanoseconds viewHop(int64_t seq) {
    ackedAt_.store(0);
    std::atomic<Clock::rep> sentAt{0};
    platform::mainQueue().post([this, seq, &sentAt] {
      sentAt.store(Clock::now().time_since_epoch().count());
      view_->eventSender("onPing")({{"seq", seq}});
    });
    ackedAt_.wait(0);
    return Clock::time_point(Clock::duration(ackedAt_.load())) - Clock::time_point(Clock::duration(sentAt.load()));
  }

  // Sends one event and waits for the listener's acknowledgement.
  std::chrono::nanoseconds hop(int64_t seq) {
    ackedAt_.store(0);
    const Clock::time_point sent = Clock::now();
    sendEvent("onPing", {{"seq", seq}});
    ackedAt_.wait(0);
    return Clock::time_point(Clock::duration(ackedAt_.load())) - sent;
  }

 private:
  std::atomic<Clock::rep> ackedAt_{0};
  std::promise<void> listening_;
  HopView* view_ = nullptr;
};

constexpr const char* kListener = R"(
  const Hop = NativeModules.Hop;
  Hop.addListener('onPing', ({seq}) => Hop.ack());
  Hop.listening();
)";

constexpr const char* kViewListener = R"(
  const Hop = NativeModules.Hop;
  const view = NativeViews.create('HopView', {}, {width: 10, height: 10});
  NativeViews.addListener(view, 'onPing', ({seq}) => Hop.ack());
  Hop.listening();
)";

template <class Hop>
void measureHops(benchmark::State& state, const char* bundle, Hop hop) {
  nm::jsc::Runtime runtime;
  std::shared_ptr<HopModule> module;
  runtime.addModule([&module](std::weak_ptr<nm::HostContext> context) {
    module = std::make_shared<HopModule>(std::move(context));
    return module;
  });
  runtime.start(bundle, "bench.js");
  module->waitUntilListening();
  platform::mainQueue().sync([] {});  // the view has been made

  std::vector<double> micros;
  micros.reserve(state.max_iterations);
  int64_t seq = 0;
  for (auto _ : state) {
    const std::chrono::duration<double> took = hop(*module, seq++);
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

void bench_event_hop(benchmark::State& state) {
  measureHops(state, kListener, [](HopModule& m, int64_t seq) { return m.hop(seq); });
}

// A view's event, sent on the main thread, to its NativeViews listener.
void bench_view_event_hop(benchmark::State& state) {
  measureHops(state, kViewListener, [](HopModule& m, int64_t seq) { return m.viewHop(seq); });
}

}  // namespace

BENCHMARK(bench_event_hop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(bench_view_event_hop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

BENCHMARK_MAIN();
