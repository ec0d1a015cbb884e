// The audio session: which of its devices' news become which notifications,
// and the route's input following the category.

#include <gtest/gtest.h>

#include <vector>

#include "audio/devices/audio_session.h"
#include "tests/audio/devices/fake_audio_devices.h"

namespace audio::test {
namespace {

namespace Note = SessionNotification;

// One captured notification: its name and whichever of the three userInfo numbers it carried; a
// key that is absent stays empty.
struct Posted {
  std::string name;
  std::optional<uint64_t> reason, type, options;
};

// Records every RouteChange, Interruption and MediaServicesWereReset notification the session
// posts, in order, so that each test can count them and check their numbers.
class SessionNews : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {Note::RouteChange, Note::Interruption, Note::MediaServicesWereReset}) {
      session.notifications().addObserver(name, keepAlive, [this](const platform::Notification& n) {
        ASSERT_EQ(n.sender, &session);
        const auto get = [&](const char* key) -> std::optional<uint64_t> {
          const auto it = n.userInfo.find(key);
          if (it == n.userInfo.end()) return std::nullopt;
          // any_cast throws when a value is stored as a type other than uint64_t, so the test also
          // pins down the type the values have.
          return std::any_cast<uint64_t>(it->second);
        };
        posted.push_back({n.name, get(Note::RouteChangeReasonKey), get(Note::InterruptionTypeKey),
                          get(Note::InterruptionOptionKey)});
      });
    }
    // The devices are handed over only after all three observers are in place.
    session.useDevices(devices);
  }

  AudioSession session{AudioSession::OwnNotifications{}};
  std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
  std::shared_ptr<int> keepAlive = std::make_shared<int>();
  std::vector<Posted> posted;
};

TEST_F(SessionNews, EachChangeOfTheDevicesBecomesItsNotification) {
  using Change = AudioDevices::Change;
  struct Row {
    Change change;
    const char* name;
    std::optional<uint64_t> reason, type, options;
  };
  // Each device change must yield exactly one notification; for example, DefaultChanged gives
  // RouteChange with reason 8 and no interruption keys, while InterruptionEnded gives type 0 and
  // options 1.
  const std::vector<Row> rows = {
      {Change::DeviceAdded, Note::RouteChange, 1, {}, {}},
      {Change::DeviceRemoved, Note::RouteChange, 2, {}, {}},
      {Change::DefaultChanged, Note::RouteChange, 8, {}, {}},
      {Change::InterruptionBegan, Note::Interruption, {}, 1, {}},
      {Change::InterruptionEnded, Note::Interruption, {}, 0, 1},
      {Change::ServerReturned, Note::MediaServicesWereReset, {}, {}, {}},
  };
  for (const auto& row : rows) {
    posted.clear();
    devices->change(row.change);
    // ASSERT ends the test here if the count is wrong, so posted[0] is never read from an empty
    // vector.
    ASSERT_EQ(posted.size(), 1u) << row.name;
    EXPECT_EQ(posted[0].name, row.name);
    EXPECT_EQ(posted[0].reason, row.reason) << row.name;
    EXPECT_EQ(posted[0].type, row.type) << row.name;
    EXPECT_EQ(posted[0].options, row.options) << row.name;
  }
  // Devices no longer in use are not heard.
  auto previous = devices;
  session.useDevices(std::make_shared<FakeAudioDevices>());
  posted.clear();
  previous->change(Change::DeviceAdded);
  EXPECT_TRUE(posted.empty());
}

TEST_F(SessionNews, ACategoryThatGainsOrLosesTheInputChangesTheRoute) {
  // One mic input and one speaker output; under the Playback category the session's route must
  // show the speaker but not the mic.
  devices->route = {{{"Mic", PortType::BuiltInMic, "mic"}}, {{"Speakers", PortType::BuiltInSpeaker, "spk"}}};
  session.setCategory(SessionCategory::Playback, SessionMode::Default, 1);
  EXPECT_TRUE(session.currentRoute().inputs.empty());
  EXPECT_EQ(session.currentRoute().outputs.size(), 1u);
  // Each step gives a category and whether it changes the route: Ambient keeps it without an
  // input, PlayAndRecord gains the mic, repeating PlayAndRecord changes nothing, and Playback
  // drops the mic again.
  const std::vector<std::pair<SessionCategory, bool>> steps = {
      {SessionCategory::Ambient, false},       {SessionCategory::PlayAndRecord, true},
      {SessionCategory::PlayAndRecord, false}, {SessionCategory::Playback, true}};
  for (const auto& [category, changes] : steps) {
    posted.clear();
    session.setCategory(category, SessionMode::Default, 0);
    EXPECT_EQ(posted.size(), changes ? 1u : 0u) << int(category);
    if (changes) {
      // A route change caused by the category carries reason 3.
      EXPECT_EQ(posted[0].reason, 3u);
    }
    EXPECT_EQ(session.currentRoute().inputs.size(), category == SessionCategory::PlayAndRecord ? 1u : 0u);
  }
}

}  // namespace
}  // namespace audio::test
