// The queue keeps each entry's encoded member; after any change its text must
// be exactly what encoding the whole map as one JSON document gives.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "modules/quenlow-sync/pending_queue.h"

namespace {

PendingRecord record(std::string table, std::string id, std::string payload, int64_t t = 1) {
  return {std::move(table), std::move(id), std::move(payload), t, 1, false, std::nullopt, false};
}

// The file as one nlohmann document of the whole map: the form readers have always seen.
std::string wholeDocument(const PendingMap& map) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [name, r] : map) {
    nlohmann::json e = {{"table", r.table},     {"id", r.id},           {"payloadJson", r.payloadJson},
                        {"updatedAtMs", r.updatedAtMs}, {"version", r.version}, {"deleted", r.deleted}};
    if (r.fileRelPath) e["fileRelPath"] = *r.fileRelPath;
    if (r.assetPresent) e["assetPresent"] = *r.assetPresent;
    j[name] = e;
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(PendingQueue, TextMatchesTheWholeDocumentAfterEveryChange) {
  PendingQueue queue;
  EXPECT_EQ(queue.encoded(), "{}");
  PendingRecord odd = record("s\"o\\n\ngs", "\x01\x7f\xc3\xa9", "{\"a\":\"\t\"}", std::numeric_limits<int64_t>::min());
  odd.fileRelPath = "notes/a b.pdf";
  odd.assetPresent = true;
  odd.version = std::numeric_limits<int64_t>::max();
  const std::vector<std::function<void()>> steps = {
      [&] { queue.upsert(record("songs", "2", "{}")); },
      [&] { queue.upsert(odd); },
      [&] { queue.upsert(record("songs", "10", "bad \xff utf-8")); },
      [&] { queue.upsert(record("songs", "2", "{\"changed\":true}", 5)); },  // same name, new content
      [&] { queue.upsert(record("Songs", "1", "{}")); },                     // sorts before "s…"
      [&] { queue.erase("songs_10"); },
      [&] { queue.erase("songs_missing"); },
      [&] { queue.assign({{"x_1", record("x", "1", "[]")}}); },
      [&] { queue.upsert(record("a", "b", "{}")); },
      [&] { queue.clear(); },
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    queue.encoded();  // keeps members, which the next step must not leave stale
    EXPECT_EQ(queue.encoded(), wholeDocument(queue.entries())) << "after step " << i;
    EXPECT_EQ(encodePendingMap(queue.entries()), queue.encoded()) << "after step " << i;
  }
}

TEST(PendingQueue, TextDecodesToTheEntries) {
  PendingQueue queue;
  queue.upsert(record("songs", "1", "{\"x\":1}"));
  PendingRecord withFile = record("songs", "2", "{}");
  withFile.fileRelPath = "a.pdf";
  queue.upsert(withFile);
  EXPECT_EQ(decodePendingMap(queue.encoded()), queue.entries());
}

}  // namespace
