/*
 * Unit tests of the state files: the JSON codec for the pending-change map, the system-field
 * encoding of cloud records, and atomic file writes. The codec tests check a round trip at the
 * int64 limits. They check that one malformed entry makes the whole map undecodable while unknown
 * keys are tolerated, and that invalid UTF-8 is replaced on write. The atomic-write test checks
 * replacement, permissions and that no dot-named file is left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "modules/quenlow-sync/atomic_file.h"
#include "modules/quenlow-sync/cloud/record.h"
#include "modules/quenlow-sync/state_codec.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

TEST(PendingCodec, RoundTripKeepsOptionalKeysAsTheyWere) {
  PendingMap map;
  // The int64 extremes for time and version check that numbers pass through the text form without
  // loss.
  PendingRecord a{"songs", "1", "{}", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                  true, "notes/a.pdf", false};
  PendingRecord b{"songs", "2", "\"p\"", 5, 6, false, std::nullopt, std::nullopt};
  map[a.recordName()] = a;
  map[b.recordName()] = b;
  const std::string text = encodePendingMap(map);
  // A false flag on a is written out, while b's absent path is left out entirely rather than
  // written as null.
  EXPECT_NE(text.find("\"assetPresent\":false"), std::string::npos);
  EXPECT_EQ(text.find("\"fileRelPath\":null"), std::string::npos);
  EXPECT_EQ(decodePendingMap(text), map);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
}

TEST(PendingCodec, OneBadEntryMakesTheWholeFileUnreadable) {
  const std::string good = R"("a_1":{"table":"a","id":"1","payloadJson":"{}","updatedAtMs":1,"version":2,"deleted":false})";
  EXPECT_TRUE(decodePendingMap("{" + good + "}"));
  // An unknown key and an empty payload string are both accepted.
  EXPECT_TRUE(decodePendingMap(R"({"a_1":{"table":"a","id":"1","payloadJson":"","updatedAtMs":1,"version":2,"deleted":false,"extra":[]}})"));
  // A missing deleted key, a string version and a fractional time each make the whole map fail,
  // even alongside a valid entry.
  for (const std::string bad : {
           R"("b":{"table":"a","id":"1","payloadJson":"{}","updatedAtMs":1,"version":2})",
           R"("b":{"table":"a","id":"1","payloadJson":"{}","updatedAtMs":1,"version":"2","deleted":false})",
           R"("b":{"table":"a","id":"1","payloadJson":"{}","updatedAtMs":1.5,"version":2,"deleted":false})",
       }) {
    EXPECT_FALSE(decodePendingMap("{" + good + "," + bad + "}")) << bad;
  }
  // A top-level array and truncated text also fail.
  EXPECT_FALSE(decodePendingMap("[]"));
  EXPECT_FALSE(decodePendingMap("{" + good));
}

TEST(PendingCodec, InvalidUtf8IsWrittenReplacedNotThrown) {
  PendingMap map;
  PendingRecord r = synctest::pendingRecord("t", "1");
  r.payloadJson = "bad \xED\xA0\x80 surrogate";
  map[r.recordName()] = r;
  auto decoded = decodePendingMap(encodePendingMap(map));
  ASSERT_TRUE(decoded);
  // Encoding does not throw; after the round trip the payload contains the UTF-8 bytes of the
  // replacement character U+FFFD.
  EXPECT_NE(decoded->at("t_1").payloadJson.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(SystemFields, RestoreKeepsIdentityAndRefusesOtherForms) {
  cloud::Record r("songs", {"songs_42", "Arbelune"});
  r.setServerState("1-2a", 1);
  auto restored = cloud::Record::fromSystemFields(r.encodeSystemFields());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->recordID(), r.recordID());
  EXPECT_EQ(restored->recordType(), "songs");
  EXPECT_EQ(restored->changeTag(), "1-2a");
  // Restoring keeps identity, type and tag but no field values.
  EXPECT_TRUE(restored->fields().empty());
  // Non-JSON text, a v other than 1 and a non-string type are each refused.
  for (const char* bad : {"garbage", R"({"v":2,"type":"t","zone":"z","owner":"o","name":"n","tag":"","inc":1})",
                          R"({"v":1,"type":3,"zone":"z","owner":"o","name":"n","tag":"","inc":1})"}) {
    EXPECT_FALSE(cloud::Record::fromSystemFields(bad)) << bad;
  }
}

TEST(AtomicFile, ReplacesWholeFilePrivatelyAndFailsOnADirectory) {
  synctest::TempHome home;
  const auto file = home.documents() / "f.json";
  ASSERT_TRUE(writeFileAtomic(file, "one"));
  ASSERT_TRUE(writeFileAtomic(file, "two"));
  EXPECT_EQ(readWholeFile(file), "two");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::create_directories(home.documents() / "dir.json");
  EXPECT_FALSE(writeFileAtomic(home.documents() / "dir.json", "x"));
  size_t leftovers = 0;
  // No dot-named entry may remain in the folder after the writes, the failed one included.
  for (const auto& e : std::filesystem::directory_iterator(home.documents())) leftovers += e.path().filename().string()[0] == '.';
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
