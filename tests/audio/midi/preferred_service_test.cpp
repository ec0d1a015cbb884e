// The choice between MIDI services: the first with a server serves the
// client, and a preferred server that answers again ends a client on a
// later choice.

#include <gtest/gtest.h>

#include <chrono>

#include "audio/midi/midi_service.h"
#include "platform/manual_queue.h"
#include "tests/quenlow-audio/fake_midi_service.h"

namespace audio::midi::test {
namespace {

using namespace std::chrono_literals;
using zvtest::FakeMidiService;

struct ChoiceRig {
  ChoiceRig() {
    jack->clientStatus = kNoServer;
    service = makePreferredService({{jack,
                                     [this](std::string_view name) {
                                       asked.emplace_back(name);
                                       return jackAnswers;
                                     }},
                                    {seq, {}}},
                                   *main, 2s);
  }
  int32_t open() {
    return service->createClient("Arbelune", [this](int32_t m) { notes.push_back(m); }, client);
  }
  std::string firstSourceName() {
    return service->numberOfSources() ? service->stringProperty(service->source(0), Prop::DisplayName).value_or("")
                                      : "";
  }

  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  std::shared_ptr<FakeMidiService> jack = std::make_shared<FakeMidiService>();
  std::shared_ptr<FakeMidiService> seq = std::make_shared<FakeMidiService>();
  std::shared_ptr<Service> service;
  bool jackAnswers = false;
  std::vector<std::string> asked;
  std::vector<int32_t> notes;
  ObjectRef client = 0;
};

TEST(PreferredService, ALaterChoiceServesUntilThePreferredServerAnswers) {
  ChoiceRig r;
  r.seq->add(7, "Keys");
  r.jack->add(9, "Synth");
  ASSERT_EQ(r.open(), 0);
  EXPECT_EQ(r.jack->clientsCreated, 1);
  EXPECT_EQ(r.seq->clientName, "Arbelune");
  EXPECT_EQ(r.firstSourceName(), "Keys");
  ObjectRef port = 0;
  EXPECT_EQ(r.service->createInputPort(r.client, "Arbelune-in", {}, port), 0);
  EXPECT_EQ(r.seq->portName, "Arbelune-in");
  ObjectRef second = 0;
  EXPECT_NE(r.service->createClient("Other", [](int32_t) {}, second), 0);  // one client at a time

  r.main->advance(2s);
  EXPECT_EQ(r.asked, std::vector<std::string>{"Arbelune"});
  EXPECT_TRUE(r.notes.empty());
  r.jackAnswers = true;
  r.main->advance(2s);
  EXPECT_EQ(r.notes, std::vector<int32_t>{kServerGone});
  r.main->advance(10s);
  EXPECT_EQ(r.asked.size(), 2u);  // told once, then no more asking

  EXPECT_EQ(r.service->disposeClient(r.client), 0);
  EXPECT_EQ(r.seq->disposed, 1);
  EXPECT_EQ(r.service->numberOfSources(), 0u);
  r.jack->clientStatus = 0;
  ASSERT_EQ(r.open(), 0);
  EXPECT_EQ(r.firstSourceName(), "Synth");
  r.main->advance(10s);
  EXPECT_EQ(r.asked.size(), 2u);  // the first choice is never rechecked
}

TEST(PreferredService, NoServerAnywhereOrARealFailure) {
  ChoiceRig r;
  r.seq->clientStatus = kNoServer;
  EXPECT_EQ(r.open(), kNoServer);
  EXPECT_EQ(r.service->numberOfSources(), 0u);
  // A server that answers but refuses the client is a failure, not a reason
  // to go elsewhere.
  r.jack->clientStatus = 17;
  r.seq->clientStatus = 0;
  EXPECT_EQ(r.open(), 17);
  EXPECT_EQ(r.seq->clientsCreated, 1);
}

}  // namespace
}  // namespace audio::midi::test
