// How long a module event takes from a native thread to a JavaScript
// listener: the benchmark thread sends, the listener calls back into native
// code, and the time between the two is one hop (plus one sync call).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "host/jsc_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    return d;
  }

  void waitUntilListening() { listening_.get_future().wait(); }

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
};

constexpr const char* kListener = R"(
  const Hop = NativeModules.Hop;
  Hop.addListener('onPing', ({seq}) => Hop.ack());
  Hop.listening();
)";

void bench_event_hop(benchmark::State& state) {
  nm::jsc::Runtime runtime;
  std::shared_ptr<HopModule> module;
  runtime.addModule([&module](std::weak_ptr<nm::HostContext> context) {
    module = std::make_shared<HopModule>(std::move(context));
    return module;
  });
  runtime.start(kListener, "bench.js");
  module->waitUntilListening();

  std::vector<double> micros;
  micros.reserve(state.max_iterations);
  int64_t seq = 0;
  for (auto _ : state) {
    const std::chrono::duration<double> took = module->hop(seq++);
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

}  // namespace

BENCHMARK(bench_event_hop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

BENCHMARK_MAIN();
