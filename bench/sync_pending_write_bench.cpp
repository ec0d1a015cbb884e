// Writing "pending.json" while 10 000 records of 2 KB wait in the queue, as
// during a full upload queued in chunks: the file is replaced whole after
// every change. The kept per-entry members against encoding everything
// again, and `jq -c` on the same file for scale. The file goes to the
// current folder (a real disk: fsync is part of the cost).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "modules/quenlow-sync/atomic_file.h"
#include "modules/quenlow-sync/pending_queue.h"

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 10000;

PendingRecord entry(int i, int64_t version) {
  std::string payload = "{\"title\":\"Song " + std::to_string(i) + "\",\"notes\":\"";
  payload.append(2048 - payload.size() - 2, 'a' + i % 26);
  payload += "\"}";
  return {"songs", std::to_string(i), payload, 1700000000000 + i, version, false, "scores/" + std::to_string(i) + ".pdf",
          true};
}

struct Folder {
  Folder() {
    std::string templ = (fs::current_path() / "bench-pending.XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

PendingQueue fullQueue() {
  PendingQueue queue;
  for (int i = 0; i < kEntries; ++i) queue.upsert(entry(i, 1));
  return queue;
}

// One more record queued, then the file written: the cost of every queueUpserts.
void BM_PendingWriteAfterOneUpsert(benchmark::State& state) {
  Folder folder;
  PendingQueue queue = fullQueue();
  writeFileAtomic(folder.path / "pending.json", queue.encoded());
  int64_t version = 2;
  for (auto _ : state) {
    queue.upsert(entry(static_cast<int>(version % kEntries), version));
    ++version;
    benchmark::DoNotOptimize(writeFileAtomic(folder.path / "pending.json", queue.encoded()));
  }
}

// A chunk of 200 queued (one JavaScript call of a full upload), then the write.
void BM_PendingWriteAfterAChunk(benchmark::State& state) {
  Folder folder;
  PendingQueue queue = fullQueue();
  writeFileAtomic(folder.path / "pending.json", queue.encoded());
  int64_t version = 2;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) queue.upsert(entry(static_cast<int>((version * 200 + i) % kEntries), version));
    ++version;
    benchmark::DoNotOptimize(writeFileAtomic(folder.path / "pending.json", queue.encoded()));
  }
}

// The same write when every entry is encoded again.
void BM_PendingWriteEncodingEverything(benchmark::State& state) {
  Folder folder;
  PendingQueue queue = fullQueue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(writeFileAtomic(folder.path / "pending.json", encodePendingMap(queue.entries())));
  }
}

// The text alone, from kept members, without the disk.
void BM_PendingTextFromKeptMembers(benchmark::State& state) {
  PendingQueue queue = fullQueue();
  queue.encoded();
  for (auto _ : state) benchmark::DoNotOptimize(queue.encoded());
}

void BM_JqCompactOfTheSameFile(benchmark::State& state) {
  Folder folder;
  writeFileAtomic(folder.path / "pending.json", fullQueue().encoded());
  const std::string command = "jq -c . '" + (folder.path / "pending.json").string() + "' > /dev/null";
  if (std::system("command -v jq > /dev/null") != 0) {
    state.SkipWithError("jq is not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}

BENCHMARK(BM_PendingWriteAfterOneUpsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingWriteAfterAChunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingWriteEncodingEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingTextFromKeptMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCompactOfTheSameFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
