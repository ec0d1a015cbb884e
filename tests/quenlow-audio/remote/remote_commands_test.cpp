// Remote commands through the module on virtual time: registration of the
// fourteen names, what each command does to the metronome and to JavaScript,
// the pending command of the user defaults, and the shared state.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

// Every test builds a fresh ModuleRig, whose observer registration waits on the main queue until
// runDue, and then delivers names through the fake notifier with post(), which runs the handler on
// the main queue and then the state-queue work, so readings are taken only after both queues have
// drained. Results are read from several places: the getSharedState call, the metronome object,
// events taken from the host, the debug log and the fake user defaults. withPending seeds the
// defaults the rig is constructed with, which is where the pending command is read at creation.
const std::string kToggle = "com.harbenlode.arbelune.metronome.toggle";
const std::string kPlus1 = "com.harbenlode.arbelune.metronome.bpm.plus1";
const std::string kMinus1 = "com.harbenlode.arbelune.metronome.bpm.minus1";
const std::string kPlus5 = "com.harbenlode.arbelune.metronome.bpm.plus5";
const std::string kMinus5 = "com.harbenlode.arbelune.metronome.bpm.minus5";
// Prefix of the navigation names; the settings and section names are appended to it, and the
// onUiCommand event carries only the part after it, such as section.Piano.
const std::string kUi = "com.harbenlode.arbelune.ui.";
// User-defaults key for the pending command; the tests store JSON under it and check whether
// creation or a command removes it.
const std::string kPendingKey = "zv.metronome.pendingCommand";

// Returns the object answered by getSharedState by value, so each call gives a fresh reading; the
// tests pick seq, bpm and isPlaying from it.
nm::Object sharedState(ModuleRig& rig) { return *rig.call("getSharedState").getIf<nm::Object>(); }

// Posts as another process would, then runs the handler and the state-queue work.
void post(ModuleRig& rig, const std::string& name) {
  rig.notify->post(name);
  // The notifier only queues the delivery on the main queue, so runDue is what calls the handler;
  // runState then finishes the work the handler left on the state queue before anything is read.
  rig.main->runDue();
  rig.runState();
}

// User defaults holding `command` as the pending command.
RigInput withPending(nlohmann::json command) {
  RigInput input;
  // A new FakeUserDefaults per rig keeps rows from seeing each other's keys; the stored value may
  // be any JSON, including plain strings for the malformed cases.
  input.defaults = std::make_shared<FakeUserDefaults>();
  input.defaults->set(kPendingKey, std::move(command));
  return input;
}

TEST(RemoteCommands, RegistersTheFourteenNamesOnTheMainQueueAndCancelsThemOnDestroy) {
  ModuleRig rig;
  EXPECT_TRUE(rig.notify->registered.empty());  // posted, not yet run
  rig.main->runDue();
  // Compared with EXPECT_EQ, so order counts: the five metronome names, then settings, then the
  // eight sections.
  const std::vector<std::string> expected = {
      kToggle, kPlus1, kMinus1, kPlus5, kMinus5, kUi + "settings",
      kUi + "section.Home", kUi + "section.Tuner", kUi + "section.Scores", kUi + "section.Recording",
      kUi + "section.Projects", kUi + "section.Journal", kUi + "section.Piano", kUi + "section.Stats"};
  EXPECT_EQ(rig.notify->registered, expected);
  EXPECT_EQ(logMessages(rig.debugLog), (std::vector<std::string>{"darwin observers registered: 14"}));
  rig.definition->runDestroy();
  EXPECT_EQ(rig.notify->liveCount(), 0u);
}

TEST(RemoteCommands, AFailedNameIsLoggedAndSkipped) {
  ModuleRig rig;
  // The fake answers error 9 for this one name only; registration goes on with the rest, so 13
  // stay live and the log gives the failure line before the total.
  rig.notify->failures[kUi + "section.Piano"] = 9;
  rig.main->runDue();
  EXPECT_EQ(rig.notify->liveCount(), 13u);
  EXPECT_EQ(logMessages(rig.debugLog),
            (std::vector<std::string>{"darwin register FAILED (9) for " + kUi + "section.Piano",
                                      "darwin observers registered: 13"}));
}

TEST(RemoteCommands, ADestroyBeforeTheRegistrationRanLeavesNothingRegistered) {
  ModuleRig rig;
  // Destroy runs before the main queue has run the registration queued at construction; the late
  // block is then expected to register no name and write no log line.
  rig.definition->runDestroy();
  rig.main->runDue();
  EXPECT_EQ(rig.notify->liveCount(), 0u);
  EXPECT_TRUE(logMessages(rig.debugLog).empty());
}

TEST(RemoteCommands, NudgesRoundClampAndCount) {
  struct Row {
    double startBpm;
    std::string command;
    double bpm;
    int64_t seq;
  };
  // Worked rows: 120.5 plus 1 gives 122, so the tempo is rounded half away from zero to 121 before
  // the step; 119.5 minus 1 gives 120 − 1 = 119; 12 plus 1 ends at 30 and 300 plus 5 stays at 300.
  // A clamped nudge that leaves the tempo where it was still counts, seq 1.
  const Row rows[] = {
      {300, kPlus5, 300, 1}, {30, kMinus1, 30, 1}, {120.5, kPlus1, 122, 1}, {12, kPlus1, 30, 1},
      {100, kMinus5, 95, 1}, {119.5, kMinus1, 119, 1},
      // Navigation changes neither the tempo nor the count.
      {120.5, kUi + "settings", 120.5, 0}, {120.5, kUi + "section.Home", 120.5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.startBpm) + " " + row.command);
    ModuleRig rig;
    rig.main->runDue();
    rig.call("configure", {nm::Object{{"bpm", row.startBpm}}});
    rig.runState();
    post(rig, row.command);
    EXPECT_EQ(rig.module->metronome().currentBpm(), row.bpm);
    EXPECT_EQ(number(sharedState(rig), "seq"), row.seq);
    EXPECT_FALSE(rig.module->metronome().isRunning());
  }
}

TEST(RemoteCommands, SharedStateRoundsTheTempoHalfAwayFromZero) {
  ModuleRig rig;
  // No runDue runs here, so no observer is registered; the shared tempo is rounded half away from
  // zero, 119.5 showing 120 and 30.5 showing 31 while 120.49 stays 120, and configure alone never
  // sets isPlaying.
  for (const auto& [set, shown] : std::vector<std::pair<double, double>>{{119.5, 120}, {120.49, 120}, {30.5, 31}}) {
    rig.call("configure", {nm::Object{{"bpm", set}}});
    rig.runState();
    const nm::Object state = sharedState(rig);
    EXPECT_EQ(number(state, "bpm"), shown) << set;
    EXPECT_FALSE(flag(state, "isPlaying"));
  }
}

TEST(RemoteCommands, ToggleStartsExactlyAsStartDoesAndStopsAgain) {
  const auto clicks = [](bool remote) {
    ModuleRig rig;
    rig.main->runDue();
    rig.call("configure", {nm::Object{{"bpm", 150}, {"soundPath", writeImpulseWav(48000)}}});
    rig.runState();
    if (remote) {
      post(rig, kToggle);
    } else {
      rig.call("start");
      rig.runState();
    }
    EXPECT_TRUE(flag(sharedState(rig), "isPlaying"));
    // At 150 bpm the interval is 0.4 s, so after the 0.12 s lead the clicks fall at 0.12, 0.52,
    // 0.92 and 1.32 s within the 1500 played.
    rig.play(1500);
    std::vector<int64_t> frames;
    for (const Impulse& i : rig.impulses) frames.push_back(i.frame);
    if (remote) {
      post(rig, kToggle);
      const nm::Object state = sharedState(rig);
      EXPECT_FALSE(flag(state, "isPlaying"));
      // Each toggle counts once, so start and stop together give seq 2.
      EXPECT_EQ(number(state, "seq"), 2);
    }
    return frames;
  };
  const std::vector<int64_t> remote = clicks(true);
  EXPECT_EQ(remote.size(), 4u);  // 0.12 s lead, then every 0.4 s
  EXPECT_EQ(remote, clicks(false));
}

// The ticks already scheduled keep their places; the next one comes one old
// interval after the last, then the new tempo's intervals follow.
TEST(RemoteCommands, ANudgeWhileRunningNeitherDoublesNorDropsAClick) {
  ModuleRig rig;
  rig.main->runDue();
  rig.call("configure", {nm::Object{{"bpm", 120}, {"soundPath", writeImpulseWav(48000)}}});
  rig.runState();
  post(rig, kToggle);
  rig.play(2450);  // 0.17 s before a tick, which is scheduled already
  post(rig, kPlus5);
  rig.play(3000);
  ASSERT_GE(rig.impulses.size(), 9u);
  const int64_t oldInterval = 24000, newInterval = 23040;  // 120 and 125 bpm at 48 kHz
  bool changed = false;
  // Gaps must be the old interval up to the first new one and the new one from then on; a doubled
  // or dropped click would give a gap of another size or a return to the old one. 48000 × 60 / 120
  // = 24000 and 48000 × 60 / 125 = 23040.
  for (size_t i = 1; i < rig.impulses.size(); ++i) {
    const int64_t gap = rig.impulses[i].frame - rig.impulses[i - 1].frame;
    SCOPED_TRACE(i);
    if (gap == newInterval) changed = true;
    EXPECT_EQ(gap, changed ? newInterval : oldInterval);
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(rig.module->metronome().currentBpm(), 125);
}

TEST(RemoteCommands, NavigationGoesToJavaScriptAndTheLogOnly) {
  // The pending key holds a plain string rather than a well-formed command, so the test can see
  // that navigation leaves it in place while the metronome nudge below removes it.
  ModuleRig rig(48000, false, withPending("not a command"));
  rig.main->runDue();
  post(rig, kUi + "section.Piano");
  const auto events = rig.host->take("onUiCommand");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].body, (nm::Object{{"command", "section.Piano"}}));
  EXPECT_EQ(logMessages(rig.debugLog).back(), "ui command: " + kUi + "section.Piano");
  EXPECT_TRUE(rig.defaults->objectForKey(kPendingKey));
  EXPECT_EQ(number(sharedState(rig), "seq"), 0);
  // A metronome command clears whatever waits under the key.
  post(rig, kPlus1);
  EXPECT_FALSE(rig.defaults->objectForKey(kPendingKey));
}

TEST(RemoteCommands, APendingCommandRunsAtCreationWhenWellFormedAndYoung) {
  const double now = 1734246000.5;
  struct Row {
    const char* what;
    nlohmann::json command;
    bool stays, running;
    int64_t seq;
  };
  // The rows give the rules: a dictionary with a name and a numeric ts is removed from the
  // defaults whether or not it runs; one 3 s old or dated ahead runs and starts the metronome, one
  // 9 s old is dropped unrun; a text ts, a missing name or a non-dictionary stays untouched. An
  // unknown name is removed and counts in seq yet starts nothing. Ages are measured from now,
  // which the rows take as the rig's current time.
  const Row rows[] = {
      {"3 s old", {{"name", kToggle}, {"ts", now - 3}}, false, true, 1},
      {"9 s old", {{"name", kToggle}, {"ts", now - 9}}, false, false, 0},
      {"from the future", {{"name", kToggle}, {"ts", now + 60}}, false, true, 1},
      {"ts as text", {{"name", kToggle}, {"ts", std::to_string(now)}}, true, false, 0},
      {"no name", {{"ts", now}}, true, false, 0},
      {"not a dictionary", "toggle", true, false, 0},
      {"unknown name", {{"name", "com.example.other"}, {"ts", now}}, false, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModuleRig rig(48000, false, withPending(row.command));
    // Only the state queue runs, never runDue, so whatever starts the metronome here comes from
    // creation and not from the registered observers.
    rig.runState();
    EXPECT_EQ(rig.defaults->objectForKey(kPendingKey).has_value(), row.stays);
    EXPECT_EQ(rig.module->metronome().isRunning(), row.running);
    EXPECT_EQ(number(sharedState(rig), "seq"), row.seq);
  }
}

TEST(RemoteCommands, APendingNavigationCommandIsSentFromTheCreationAction) {
  ModuleRig rig(48000, false, withPending({{"name", kUi + "settings"}, {"ts", 1734246000.0}}));
  // Neither queue has run: the event left during creation.
  const auto events = rig.host->take("onUiCommand");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].body, (nm::Object{{"command", "settings"}}));
  EXPECT_FALSE(rig.defaults->objectForKey(kPendingKey));
}

}  // namespace
}  // namespace zvtest
