// Chooses the MIDI service per client: the first choice whose server
// answers, JACK before the ALSA sequencer. One client at a time; every call
// about it goes to the service that made it. While a later choice serves,
// the earlier ones are asked now and then, and a server that answers again
// ends the client with kServerGone, so that its owner makes a new one there.
//
// Every call comes from the main queue.

#include <optional>

#include "audio/midi/midi_service.h"
#include "platform/dispatch.h"

namespace audio::midi {
namespace {

constexpr int32_t kFailure = -1;
// How often a preferred server is looked for while a later choice serves.
constexpr auto kRecheck = std::chrono::seconds(2);

class PreferredService final : public Service, public std::enable_shared_from_this<PreferredService> {
 public:
  PreferredService(std::vector<ServiceChoice> choices, platform::DispatchQueue& mainQueue,
                   std::chrono::nanoseconds recheck)
      : choices_(std::move(choices)), mainQueue_(mainQueue), recheck_(recheck) {}

  int32_t createClient(std::string_view name, NotifyHandler onNotify, ObjectRef& out) override {
    if (current_) return kFailure;
    for (size_t i = 0; i < choices_.size(); ++i) {
      const int32_t status = choices_[i].service->createClient(name, onNotify, out);
      if (status == kNoServer) continue;
      if (status == 0) {
        current_ = i;
        client_ = out;
        clientName_ = name;
        onNotify_ = std::move(onNotify);
        if (i > 0) scheduleRecheck(++generation_);
      }
      return status;
    }
    return kNoServer;
  }

  int32_t createInputPort(ObjectRef client, std::string_view name, ReceiveHandler onReceive, ObjectRef& out) override {
    Service* s = active();
    return s ? s->createInputPort(client, name, std::move(onReceive), out) : kFailure;
  }
  size_t numberOfSources() override {
    Service* s = active();
    return s ? s->numberOfSources() : 0;
  }
  ObjectRef source(size_t index) override {
    Service* s = active();
    return s ? s->source(index) : 0;
  }
  int32_t connectSource(ObjectRef port, ObjectRef source) override {
    Service* s = active();
    return s ? s->connectSource(port, source) : kFailure;
  }
  int32_t disconnectSource(ObjectRef port, ObjectRef source) override {
    Service* s = active();
    return s ? s->disconnectSource(port, source) : kFailure;
  }
  int32_t disposeClient(ObjectRef client) override {
    Service* s = active();
    if (!s || client != client_) return kFailure;
    current_.reset();
    ++generation_;  // no more rechecks for it
    onNotify_ = nullptr;
    return s->disposeClient(client);
  }
  std::optional<int32_t> intProperty(ObjectRef object, Prop prop) override {
    Service* s = active();
    return s ? s->intProperty(object, prop) : std::nullopt;
  }
  std::optional<std::string> stringProperty(ObjectRef object, Prop prop) override {
    Service* s = active();
    return s ? s->stringProperty(object, prop) : std::nullopt;
  }
  ObjectRef entityOf(ObjectRef endpoint) override {
    Service* s = active();
    return s ? s->entityOf(endpoint) : 0;
  }
  ObjectRef deviceOf(ObjectRef entity) override {
    Service* s = active();
    return s ? s->deviceOf(entity) : 0;
  }

 private:
  Service* active() { return current_ ? choices_[*current_].service.get() : nullptr; }

  void scheduleRecheck(uint64_t generation) {
    mainQueue_.postAfter(recheck_, [weak = weak_from_this(), generation] {
      auto self = weak.lock();
      if (self && self->generation_ == generation) self->recheck(generation);
    });
  }

  void recheck(uint64_t generation) {
    for (size_t i = 0; i < *current_; ++i) {
      const auto& answers = choices_[i].answers;
      if (answers && answers(clientName_)) {
        const NotifyHandler notify = onNotify_;
        notify(kServerGone);
        return;
      }
    }
    scheduleRecheck(generation);
  }

  std::vector<ServiceChoice> choices_;
  platform::DispatchQueue& mainQueue_;
  std::chrono::nanoseconds recheck_;
  std::optional<size_t> current_;  // the choice that made the client
  ObjectRef client_ = 0;
  std::string clientName_;
  NotifyHandler onNotify_;
  uint64_t generation_ = 0;  // bumped by each new client and each disposal
};

}  // namespace

std::shared_ptr<Service> makePreferredService(std::vector<ServiceChoice> choices, platform::DispatchQueue& mainQueue,
                                              std::chrono::nanoseconds recheck) {
  return std::make_shared<PreferredService>(std::move(choices), mainQueue, recheck);
}

std::shared_ptr<Service> makeDefaultService(platform::DispatchQueue& mainQueue) {
  return makePreferredService({{makeJackService(mainQueue), jackServerAnswers}, {makeAlsaSeqService(mainQueue), {}}},
                              mainQueue, kRecheck);
}

}  // namespace audio::midi
