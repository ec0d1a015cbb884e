/*
 * Tests how a pending change becomes an outgoing cloud record, how an incoming record becomes a
 * payload dictionary, and when the file a record names is sent or placed. Each test builds a
 * temporary home, either a plain TempHome or Documents with its extra file, folder and links. It
 * then calls buildOutgoingRecord, payloadDict or materializeAsset and checks the record's fields,
 * what ended up on disk and what the log sink captured. Tests that install a log sink reset it to
 * nullptr before they end, because the sink captures locals by reference.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "modules/quenlow-sync/atomic_file.h"
#include "modules/quenlow-sync/document_files.h"
#include "modules/quenlow-sync/record_mapping.h"
#include "platform/base64.h"
#include "platform/system_log.h"
#include "tests/quenlow-sync/sync_fixture.h"
#include "tests/support/outside_paths.h"

namespace {

namespace fs = std::filesystem;
using synctest::field;
using synctest::TempHome;

// The fixture holds notes/a.pdf with known bytes inside Documents, a file named secret in the home
// root, an empty folder, and three links. escape points at the home root, notes.txt points at the
// secret file, and alias.pdf points at a file inside Documents. Together they separate links that
// lead out from a link that stays inside.
struct Documents : TempHome {
  Documents() {
    write(documents() / "notes" / "a.pdf", "PDF bytes");
    write(root / "secret", "outside");
    fs::create_directories(documents() / "folder");
    fs::create_symlink(root, documents() / "escape");
    fs::create_symlink(root / "secret", documents() / "notes.txt");
    fs::create_symlink(documents() / "notes" / "a.pdf", documents() / "alias.pdf");
  }
};

// From the rows: relPath is written whenever the path is non-empty, even when the file is refused.
// An asset is attached only in the everything row: not deleted, assetPresent true, and a plain
// relative path with no dot segment that names an existing regular file reached without any link,
// including alias.pdf, which points inside.
TEST(OutgoingRecord, LayoutAndWhenTheFileTravels) {
  Documents home;
  std::string logged;
  // Collects every log line so that the three link rows can be checked for having logged their
  // path.
  platform::setSystemLogSink([&](std::string_view line) { logged.append(line).append("\n"); });
  struct Row {
    const char* name;
    std::optional<std::string> relPath;
    std::optional<bool> assetPresent;
    bool deleted;
    bool expectRelPath, expectAsset;
  };
  for (const Row& row : {Row{"everything", "notes/a.pdf", true, false, true, true},
                         Row{"empty path", "", true, false, false, false},
                         Row{"deleted", "notes/a.pdf", true, true, true, false},
                         Row{"asset not asked", "notes/a.pdf", false, false, true, false},
                         Row{"asset absent", "notes/a.pdf", std::nullopt, false, true, false},
                         Row{"file missing", "notes/b.pdf", true, false, true, false},
                         Row{"parent", "../secret", true, false, true, false},
                         Row{"absolute", (home.root / "secret").string(), true, false, true, false},
                         Row{"dot", "notes/./a.pdf", true, false, true, false},
                         Row{"directory", "folder", true, false, true, false},
                         Row{"symlinked folder", "escape/secret", true, false, true, false},
                         Row{"link leading out", "notes.txt", true, false, true, false},
                         Row{"link inside", "alias.pdf", true, false, true, false}}) {
    // The fields in order are table, id, payload, updatedAtMs 7, version 3, deleted, fileRelPath
    // and assetPresent.
    PendingRecord p{"songs", "42", "{}", 7, 3, row.deleted, row.relPath, row.assetPresent};
    // nullptr means there are no stored system fields, so a new record is built.
    const cloud::Record r = buildOutgoingRecord(p, nullptr, home.documents());
    EXPECT_EQ(r.recordType(), "songs");
    // The record name is the table and the id joined by an underscore: songs and 42 give songs_42.
    EXPECT_EQ(r.recordID().recordName, "songs_42");
    // del is stored as an int64 1 or 0, and ver carries the pending version 3, not updatedAtMs 7.
    EXPECT_EQ(std::get<int64_t>(*r.get("del")), row.deleted ? 1 : 0) << row.name;
    EXPECT_EQ(std::get<int64_t>(*r.get("ver")), 3);
    EXPECT_EQ(r.get("relPath") != nullptr, row.expectRelPath) << row.name;
    EXPECT_EQ(r.get("asset") != nullptr, row.expectAsset) << row.name;
  }
  platform::setSystemLogSink(nullptr);
  // Only the link refusals are required to name their path in the log; the other refused rows are
  // not checked here.
  for (const char* skipped : {"escape/secret", "notes.txt", "alias.pdf"}) {
    EXPECT_NE(logged.find(skipped), std::string::npos) << logged;
  }
}

// Stored system fields that restore give the record its change tag. Text that is not base64,
// base64 of arbitrary bytes, or base64 of a JSON object that is not saved fields gives a new
// record of the same type with an empty tag.
TEST(OutgoingRecord, BuiltOnStoredSystemFieldsOrNewWhenTheyDoNotRestore) {
  TempHome home;
  cloud::Record saved("songs", recordIdFor("songs_1"));
  // A tag and an incarnation are set so that there is server state to save and restore.
  saved.setServerState("1-4", 1);
  const PendingRecord p{"songs", "1", "{}", 1, 1, false, std::nullopt, false};
  const std::string good = systemFieldsText(saved);
  EXPECT_EQ(buildOutgoingRecord(p, &good, home.documents()).changeTag(), "1-4");
  for (const std::string& bad : {std::string("%%%"), platform::base64Encode("garbage"), platform::base64Encode(R"({"v":9})")}) {
    const cloud::Record r = buildOutgoingRecord(p, &bad, home.documents());
    EXPECT_TRUE(r.changeTag().empty()) << bad;
    EXPECT_EQ(r.recordType(), "songs");
  }
}

// The provider runs on a manual queue, so the batch is only built at provider->runDue(). By then
// songs_1 has been queued again with version 9, yet the record sent still carries version 1.
// songs_gone is pending in the engine but not queued in the controller, so it is removed from the
// engine instead of being sent.
TEST(OutgoingBatch, ProviderWorksOnCopiesAndDropsChangesNoLongerPending) {
  synctest::ControllerRig rig;
  // The provider runs when the test runs this queue, after a later queueing.
  auto provider = platform::ManualQueue::make("provider");
  rig.env.providerExecutor = provider.get();
  // rig.env is passed in at construction, so the manual provider queue has to be set before this
  // line. The notification callback ignores everything.
  rig.controller = std::make_shared<SyncEngineController>("iCloud.test", [](const std::string&, nm::Object) {}, rig.env);
  ASSERT_FALSE(rig.controller->start());
  rig.controller->queueUpserts({synctest::pendingRecord("songs", "1", 100, 1)});
  rig.engine().add(std::vector<cloud::engine::PendingRecordZoneChange>{{recordIdFor("songs_gone")}});
  std::optional<cloud::engine::RecordZoneChangeBatch> batch;
  rig.controller->nextRecordZoneChangeBatch({}, rig.engine(), [&](auto b) { batch = std::move(b); });
  // The main queue handles the batch request before the re-queue, but the batch is only delivered
  // when the provider queue runs.
  rig.main->runDue();
  rig.controller->queueUpserts({synctest::pendingRecord("songs", "1", 999, 9)});
  provider->runDue();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->recordsToSave.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(*batch->recordsToSave[0].get("ver")), 1);
  EXPECT_EQ(rig.engine().removed, std::vector<std::string>{"songs_gone"});
}

// From the rows: id is the record name with the type and underscore removed, so songs_42 gives 42
// and x stays x. A payload that is not a string reads as empty. del counts as deleted for a
// nonzero number, including the double 1.0. updatedAtMs reads an integer or a double (9.9 gives
// 9), and a string gives 0. fileRelPath appears only for a non-empty relPath.
TEST(PayloadDict, ReadsEachFieldWithItsFallback) {
  TempHome home;
  struct Row {
    const char* name;
    std::string recordName;
    cloud::Field payload, del, updatedAtMs;
    std::optional<std::string> relPath;
    std::string id, payloadJson;
    bool deleted;
    int64_t updated;
  };
  for (const Row& row : {Row{"typed", "songs_42", std::string("{}"), int64_t{0}, int64_t{5}, "n/a.pdf", "42", "{}", false, 5},
                         Row{"other name", "x", int64_t{3}, int64_t{2}, 9.9, "", "x", "", false, 9},
                         Row{"deleted", "songs_1", std::string("p"), 1.0, std::string("t"), "n/a.pdf", "1", "p", true, 0}}) {
    cloud::Record r("songs", recordIdFor(row.recordName));
    r.set("payload", row.payload);
    r.set("del", row.del);
    r.set("updatedAtMs", row.updatedAtMs);
    if (row.relPath) r.set("relPath", *row.relPath);
    const nm::Object d = payloadDict(r, false, true, home.documents());
    EXPECT_EQ(*field(d, "id"), nm::Value(row.id)) << row.name;
    EXPECT_EQ(*field(d, "payloadJson"), nm::Value(row.payloadJson)) << row.name;
    EXPECT_EQ(*field(d, "deleted"), nm::Value(row.deleted)) << row.name;
    EXPECT_EQ(*field(d, "updatedAtMs"), nm::Value(row.updated)) << row.name;
    EXPECT_EQ(field(d, "fileRelPath") != nullptr, row.relPath && !row.relPath->empty()) << row.name;
  }
}

// The deleted case runs first, while notes/a.pdf still holds PDF bytes, and must leave it
// untouched. The live case then replaces it with the download.
TEST(PayloadDict, PlacesTheFileUnlessDeleted) {
  Documents home;
  home.write(home.root / "download", "new content");
  for (int64_t del : {1, 0}) {
    cloud::Record r("songs", recordIdFor("songs_1"));
    r.set("relPath", std::string("notes/a.pdf"));
    r.set("del", del);
    r.set("asset", cloud::Asset{home.root / "download", "id"});
    payloadDict(r, false, true, home.documents());
    EXPECT_EQ(home.read(home.documents() / "notes" / "a.pdf"), del ? "PDF bytes" : "new content");
  }
}

// Missing parent folders are created and an existing file is replaced. Each bad path is refused: a
// directory, a path through a regular file, a parent escape, a link leading out, an absolute path,
// an empty segment, folders made through a link, and a path under a link to a file.
TEST(MaterializeAsset, PlacesReplacesAndRefusesEverythingOutsideDocuments) {
  Documents home;
  home.write(home.root / "download", "downloaded");
  materializeAsset(home.documents(), home.root / "download", "new/deep/b.pdf");
  EXPECT_EQ(home.read(home.documents() / "new" / "deep" / "b.pdf"), "downloaded");
  materializeAsset(home.documents(), home.root / "download", "notes/a.pdf");
  EXPECT_EQ(home.read(home.documents() / "notes" / "a.pdf"), "downloaded");

  home.write(home.documents() / "blocker", "a file");
  for (const std::string bad : {"folder", "blocker/x.pdf", "../outside.pdf", "escape/outside.pdf", "/tmp/x", "a//b",
                                "escape/made/here/x.pdf", "notes.txt/x.pdf"}) {
    materializeAsset(home.documents(), home.root / "download", bad);
  }
  EXPECT_TRUE(fs::is_directory(home.documents() / "folder"));
  EXPECT_FALSE(fs::exists(home.root / "outside.pdf"));
  // escape/made/here/x.pdf would create made under the home root if folders were created through
  // the escape link.
  EXPECT_FALSE(fs::exists(home.root / "made")) << "a folder was made through a link";
  // No file whose name starts with .mat- may remain anywhere under the home root after the refused
  // placements.
  for (const auto& e : fs::recursive_directory_iterator(home.root)) {
    EXPECT_EQ(e.path().filename().string().rfind(".mat-", 0), std::string::npos) << e.path();
  }
}

// A FIFO, a socket or a device in Documents never travels with its record,
// is never replaced by a download, and never stalls the state files.
TEST(DocumentFiles, WhatIsNoRegularFileNeitherTravelsNorIsReplaced) {
  Documents home;
  // OutsidePaths works inside Documents; when device() is empty, no device case is run.
  testsupport::OutsidePaths kinds(home.documents().string());
  home.write(home.root / "download", "downloaded");
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
  std::vector<std::string> names = {"fifo.wav", "socket.wav"};
  if (!kinds.device().empty()) names.push_back("device.wav");
  for (const std::string& name : names) {
    logged.clear();
    // The path lies inside Documents and assetPresent is true, so the file's kind is the only
    // thing that keeps the asset off the record.
    PendingRecord p{"songs", "42", "{}", 7, 3, false, name, true};
    const bool attached = buildOutgoingRecord(p, nullptr, home.documents()).get("asset") != nullptr;
    EXPECT_FALSE(attached) << name;
    // Exactly one log line per name, in this exact wording.
    EXPECT_EQ(logged, std::vector<std::string>{"[QuenlowSync] not sent with its record, not a regular file: " + name});
    // A download, a whole-file read and an atomic write must each leave the special file alone and
    // report failure.
    materializeAsset(home.documents(), home.root / "download", name);
    const bool read = readWholeFile(home.documents() / name).has_value();
    const bool written = writeFileAtomic(home.documents() / name, "state");
    EXPECT_FALSE(read) << name;
    EXPECT_FALSE(written) << name;
    // A summary line for whoever reads the test output; it asserts nothing.
    std::printf("%-11s | asset %s | download placed: %s | state read: %s | state written: %s\n", name.c_str(),
                attached ? "attached" : "not attached", kinds.untouched() ? "no, left as it was" : "yes",
                read ? "yes" : "no", written ? "yes" : "no");
  }
  platform::setSystemLogSink(nullptr);
  EXPECT_TRUE(kinds.untouched());
}

}  // namespace
