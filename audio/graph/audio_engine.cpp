/*
 * Owns the node graph, its connections and the device stream, and turns them into RenderPlans that
 * the render thread follows. Graph edits change nodes_ and connections_; rebuildPlan then
 * publishes a new plan atomically and keeps the old one in retired_ until renderedEpoch_ shows the
 * renderer has moved past it. Rendering is driven by the backend calling render and capture, or by
 * renderOffline in manual mode. Both paths go through renderCycle, which records the plan's epoch,
 * stamps the clock and advances framesRendered_. The device is probed on first need, and start and
 * stop bracket the stream, input delivery and release housekeeping.
 */
#include "audio/graph/audio_engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/graph/player_node.h"
#include "audio/graph/realtime_scope.h"
#include "platform/notification_center.h"

namespace audio {

namespace {
// The render path builds its channel-pointer arrays on the stack at this size; channels past it
// are not rendered.
constexpr uint32_t kMaxChannels = 64;
// The longest detach waits for the renderer to leave the old plan.
constexpr auto kDetachWait = std::chrono::milliseconds(200);
}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<DeviceBackend> backend)
    : backend_(backend ? std::move(backend) : makeDefaultBackend()), output_(std::make_shared<OutputNode>()) {
  // The output node is attached first, so it is always in nodes_; detach refuses to remove it.
  attach(output_);
  // The handler captures this; the destructor clears it before anything else.
  backend_->setEventHandler([this](DeviceEvent event) { deviceEvent(event); });
}

AudioEngine::~AudioEngine() {
  backend_->setEventHandler(nullptr);
  stop();
  // Nodes kept alive elsewhere stop pointing at the destroyed engine.
  for (auto& n : nodes_) n->context_ = nullptr;
  retired_.clear();
}

void AudioEngine::probeDevice() {
  // The device is probed at most once. Manual mode never probes; enableManualRenderingMode sets
  // its format.
  if (device_ || manual_) return;
  device_ = backend_->probe();
  // An unavailable device gives rate 0 and so an invalid output format. Channels are capped at 2,
  // and default to 2 when none are reported: an 8-output device gives 2.
  const double rate = device_->available ? device_->sampleRate : 0;
  const uint32_t channels = device_->outputChannels > 0 ? std::min<uint32_t>(device_->outputChannels, 2) : 2;
  output_->format_ = AudioFormat{rate, channels};
  sampleRate_.store(rate);
}

const DeviceInfo& AudioEngine::deviceInfo() {
  probeDevice();
  // Manual mode has no device_, so a static placeholder is returned.
  static const DeviceInfo kManual{true, "manual"};
  return device_ ? *device_ : kManual;
}

AudioFormat AudioEngine::engineFormat() const { return AudioFormat{sampleRate(), 2}; }

OutputNode& AudioEngine::outputNode() {
  probeDevice();
  return *output_;
}

MixerNode& AudioEngine::mainMixerNode() {
  if (!mainMixer_) {
    probeDevice();
    mainMixer_ = std::make_shared<MixerNode>();
    attach(mainMixer_);
    // The mixer-to-output link takes the output's format when valid, else stereo at the engine's
    // rate.
    const AudioFormat format = output_->format_.valid() ? output_->format_ : engineFormat();
    connections_.push_back(Connection{mainMixer_.get(), output_.get(), 0, format});
    rebuildPlan();
  }
  return *mainMixer_;
}

InputNode& AudioEngine::inputNode() {
  if (!input_) {
    probeDevice();
    input_ = std::make_shared<InputNode>();
    const uint32_t channels = device_ ? device_->inputChannels : 0;
    // With no input channels the format stays empty, and the stream is never reopened for input.
    input_->setFormat(channels > 0 ? AudioFormat{sampleRate(), channels} : AudioFormat{});
    attach(input_);
  }
  if (!inputWanted_) {
    inputWanted_ = true;
    // A stream opened for output only carries no input: open it again with
    // the input, keeping the graph and its timeline.
    if (running() && !manual_ && input_->format_.channels > 0) reopenStreamWithInput();
  }
  return *input_;
}

StreamConfig AudioEngine::streamConfig() const {
  StreamConfig config;
  config.sampleRate = sampleRate();
  config.outputChannels = output_->format_.channels;
  config.inputChannels = inputWanted_ && input_ ? input_->format_.channels : 0;
  return config;
}

void AudioEngine::reopenStreamWithInput() {
  backend_->stop();
  captureAnchor_.reset();  // the new stream's host times are its own
  input_->startDelivery();
  // If the reopened stream fails to start, the whole engine stops.
  if (!backend_->start(streamConfig(), *this, nullptr)) stop();
}

bool AudioEngine::isAttachedHere(const AudioNode& node) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == &node; });
}

void AudioEngine::attach(std::shared_ptr<AudioNode> node) {
  if (!node || isAttachedHere(*node)) return;
  // A node belongs to at most one engine at a time.
  if (node->context_ && node->context_ != this) throw GraphError("node is attached to another engine");
  node->context_ = this;
  nodes_.push_back(node);
  node->didAttach();
  rebuildPlan();
}

void AudioEngine::detach(AudioNode& node) {
  if (!isAttachedHere(node) || &node == output_.get()) return;
  std::erase_if(connections_, [&](const Connection& c) { return c.source == &node || c.destination == &node; });
  // keep holds a reference until detach returns, so the node outlives any use by the old plan
  // during the wait.
  std::shared_ptr<AudioNode> keep;
  std::erase_if(nodes_, [&](const auto& n) {
    if (n.get() != &node) return false;
    keep = n;
    return true;
  });
  rebuildPlan();
  // The renderer may still hold the node through the old plan: wait until it
  // has moved on before the node stops talking to this engine.
  const uint64_t epoch = plan_.load()->epoch();
  const auto deadline = std::chrono::steady_clock::now() + kDetachWait;
  // The loop polls every millisecond, and only while a device stream is active, since otherwise
  // nothing renders.
  while (deviceActive_ && renderedEpoch_.load() < epoch && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  collectRetiredPlans();
  // If the renderer did not catch up before the deadline, the node keeps its engine pointer.
  if (!deviceActive_ || renderedEpoch_.load() >= epoch) node.context_ = nullptr;
}

// A depth-first walk along outgoing connections. connect() leaves each source with one connection,
// so the walk follows a single chain.
bool AudioEngine::reaches(const AudioNode& from, const AudioNode& to) const {
  if (&from == &to) return true;
  for (const auto& c : connections_) {
    if (c.source == &from && reaches(*c.destination, to)) return true;
  }
  return false;
}

void AudioEngine::connect(AudioNode& src, AudioNode& dst, std::optional<AudioFormat> format) {
  uint32_t bus = 0;
  // Picks the lowest bus of dst that no other source feeds; a bus fed by src itself counts as
  // free. With buses 0 and 1 fed by other nodes, bus 2 is picked.
  while (std::any_of(connections_.begin(), connections_.end(),
                     [&](const Connection& c) { return c.destination == &dst && c.bus == bus && c.source != &src; })) {
    ++bus;
  }
  connect(src, dst, bus, format);
}

void AudioEngine::connect(AudioNode& src, AudioNode& dst, uint32_t bus, std::optional<AudioFormat> format) {
  if (!isAttachedHere(src) || !isAttachedHere(dst)) throw GraphError("connect: node not attached");
  if (bus >= dst.maxInputs()) throw GraphError("connect: destination has no such input");
  // A path from dst back to src would close a loop; src == dst is caught too.
  if (reaches(dst, src)) throw GraphError("connect: the connection would make a cycle");
  const AudioFormat f = format.value_or(engineFormat());
  if (!f.valid()) throw GraphError("connect: invalid format");
  // Any connection out of src, and any into that bus of dst, is replaced, so each source feeds one
  // bus and each bus has one source.
  std::erase_if(connections_, [&](const Connection& c) {
    return c.source == &src || (c.destination == &dst && c.bus == bus);
  });
  connections_.push_back(Connection{&src, &dst, bus, f});
  rebuildPlan();
}

void AudioEngine::disconnectNodeOutput(AudioNode& node) {
  // The plan is rebuilt only if something was removed.
  const auto removed = std::erase_if(connections_, [&](const Connection& c) { return c.source == &node; });
  if (removed > 0) rebuildPlan();
}

std::optional<AudioFormat> AudioEngine::outputConnectionFormat(const AudioNode& src) const {
  for (const auto& c : connections_) {
    if (c.source == &src) return c.format;
  }
  return std::nullopt;
}

void AudioEngine::rebuildPlan() {
  std::vector<PlanConnection> plan;
  plan.reserve(connections_.size());
  for (const auto& c : connections_) plan.push_back(PlanConnection{c.source, c.destination, c.bus, c.format});
  // The plan copies the node list and connections and is stamped with an epoch that only
  // increases.
  auto next = std::make_unique<RenderPlan>(nextEpoch_++, nodes_, plan, output_.get(), maxFrames_);
  // The release store pairs with the acquire load in renderCycle, so the renderer sees a fully
  // built plan.
  plan_.store(next.get(), std::memory_order_release);
  // The previous plan may still be rendering, so it is kept until the renderer reports a later
  // epoch.
  if (ownedPlan_) retired_.push_back(std::move(ownedPlan_));
  ownedPlan_ = std::move(next);
  collectRetiredPlans();
}

void AudioEngine::collectRetiredPlans() {
  // With no device stream active, every retired plan is freed at once.
  if (!deviceActive_.load()) {
    retired_.clear();
    return;
  }
  const uint64_t rendered = renderedEpoch_.load(std::memory_order_acquire);
  // The renderer always loads the newest plan, so once it reports epoch N, no plan below N can be
  // in use.
  std::erase_if(retired_, [&](const auto& p) { return p->epoch() < rendered; });
}

void AudioEngine::prepare() { probeDevice(); }

// On the backend's event thread. The stream is dead (a lost server) or no
// longer the one the graph was built for; the graph stays as it is until the
// owner's queue stops or starts the engine.
void AudioEngine::deviceEvent(DeviceEvent event) {
  // Events that arrive while stopped are ignored.
  if (!running()) return;
  // The flag makes the next start() restart the stream even though the engine is still running.
  deviceFailed_.store(true, std::memory_order_release);
  if (event == DeviceEvent::ConfigurationChanged)
    platform::NotificationCenter::shared().post(kEngineConfigurationChangeNotification, {}, this);
}

bool AudioEngine::start(std::string* error) {
  if (running()) {
    // A running engine with a healthy stream succeeds at once; one whose device failed is stopped
    // and started again.
    if (!deviceFailed_.load(std::memory_order_acquire)) return true;
    stop();
  }
  // Each start begins the timeline at sample 0.
  framesRendered_ = 0;
  captureAnchor_.reset();
  clock_.invalidate();
  if (manual_) {
    // Manual mode has no device; renderOffline drives rendering.
    running_.store(true, std::memory_order_release);
    return true;
  }
  probeDevice();
  if (!device_->available || sampleRate() <= 0) {
    if (error) *error = "no audio device";
    return false;
  }
  const StreamConfig config = streamConfig();
  // Housekeeping and the active flag are in place before the stream starts, so any callback finds
  // them set. On failure each step is undone in reverse.
  releases_.startHousekeeping();
  deviceActive_.store(true);
  running_.store(true, std::memory_order_release);
  if (config.inputChannels > 0) input_->startDelivery();
  if (!backend_->start(config, *this, error)) {
    running_.store(false);
    deviceActive_.store(false);
    if (input_) input_->stopDelivery();
    releases_.stopHousekeeping();
    return false;
  }
  return true;
}

void AudioEngine::stop() {
  if (!running()) return;
  running_.store(false, std::memory_order_release);
  // The backend stops before deviceActive_ is cleared, so retired plans are freed only when no
  // callback can run.
  if (!manual_) backend_->stop();
  deviceActive_.store(false);
  deviceFailed_.store(false, std::memory_order_release);
  clock_.invalidate();
  if (input_) input_->stopDelivery();
  releases_.stopHousekeeping();
  // Nodes are reset, and pending releases drained, only after the stream and housekeeping have
  // stopped.
  resetNodes();
  releases_.drain();
  collectRetiredPlans();
}

void AudioEngine::reset() {
  // While stopped, every node is reset. While running, only players are stopped, and other nodes
  // keep their state.
  if (!running()) {
    resetNodes();
    return;
  }
  for (auto& n : nodes_) {
    if (auto* player = dynamic_cast<PlayerNode*>(n.get())) player->stop();
  }
}

void AudioEngine::resetNodes() {
  for (auto& n : nodes_) n->resetForStop();
}

std::optional<AudioTime> AudioEngine::lastRenderTime() const { return output_->lastRenderTime(); }

bool AudioEngine::enableManualRenderingMode(AudioFormat format, uint32_t maxFrames, std::string* error) {
  // Allowed only while stopped, with a valid format and between 1 and kMaxFramesPerCycle frames
  // per call.
  if (running() || !format.valid() || maxFrames == 0 || maxFrames > kMaxFramesPerCycle) {
    if (error) *error = running() ? "engine is running" : "invalid manual rendering format";
    return false;
  }
  manual_ = true;
  manualFormat_ = format;
  maxFrames_ = maxFrames;
  sampleRate_.store(format.sampleRate);
  output_->format_ = format;
  // Existing links into the output take the manual format; a mixer created later gets it through
  // output_->format_.
  for (auto& c : connections_) {
    if (c.destination == output_.get()) c.format = format;
  }
  rebuildPlan();
  return true;
}

AudioEngine::RenderStatus AudioEngine::renderOffline(uint32_t frames, PCMBuffer& out) {
  // Frames must fit within maxFrames_ and out's capacity, and out's channel count must match the
  // manual format.
  if (!manual_ || !running() || frames > maxFrames_ || out.frameCapacity() < frames ||
      out.format().channels != manualFormat_.channels) {
    return RenderStatus::Error;
  }
  float* channels[kMaxChannels];
  for (uint32_t c = 0; c < manualFormat_.channels; ++c) channels[c] = out.channel(c);
  const double rate = manualFormat_.sampleRate;
  // Host time is derived from the frames rendered: 48000 frames at 48 kHz place the cycle at one
  // second.
  const RenderCycle cycle{framesRendered_,
                          platform::HostClock::ticksForSeconds(static_cast<double>(framesRendered_) / rate), rate,
                          frames};
  {
    RealtimeScope scope;
    renderCycle(cycle, AudioBus{channels, manualFormat_.channels, frames});
  }
  out.setFrameLength(frames);
  // Manual mode starts no housekeeping, so pending releases are drained here after each call.
  releases_.drain();
  return RenderStatus::Success;
}

// Captured frames are placed on the engine's timeline by the anchor of the
// stream's last render, as a scheduled host time is: a duplex device that
// renders a cycle before it hands over the same cycle's input gives both the
// same host time, so the input frame is exactly the engine frame rendered
// with it. Frames captured before the stream's first render have no place
// yet and are dropped.
void AudioEngine::capture(HostTime hostTime, const float* const* in, uint32_t channels, uint32_t frames) noexcept {
  RealtimeScope scope;
  // Input is dropped when there is no input node, or before the first render has set an anchor.
  if (!input_ || !captureAnchor_) return;
  input_->capture(hostTime, captureAnchor_->sampleForHost(hostTime), in, channels, frames);
}

void AudioEngine::render(HostTime hostTime, float* const* out, uint32_t channels, uint32_t frames) noexcept {
  RealtimeScope scope;
  const double rate = sampleRate();
  // The anchor marks this callback's first frame, which capture maps host times against.
  captureAnchor_ = RenderCycle{framesRendered_, hostTime, rate, frames};
  channels = std::min(channels, kMaxChannels);
  float* block[kMaxChannels];
  for (uint32_t done = 0; done < frames;) {
    // Callbacks larger than maxFrames_ are split into several cycles: 1024 frames with a maximum
    // of 512 give two cycles, the second offset by 512 / rate seconds.
    const uint32_t n = std::min(frames - done, maxFrames_);
    for (uint32_t c = 0; c < channels; ++c) block[c] = out[c] + done;
    const RenderCycle cycle{framesRendered_, platform::HostClock::offset(hostTime, done / rate), rate, n};
    renderCycle(cycle, AudioBus{block, channels, n});
    done += n;
  }
}

void AudioEngine::renderCycle(const RenderCycle& cycle, const AudioBus& out) noexcept {
  RenderPlan* plan = plan_.load(std::memory_order_acquire);
  // The epoch is published before rendering, so collectRetiredPlans frees only plans older than
  // this one.
  renderedEpoch_.store(plan->epoch(), std::memory_order_release);
  plan->beginCycle(cycle);
  // The clock is stamped before the plan renders, so nodes rendering this cycle see its time.
  clock_.publish(RenderStamp{cycle.sampleTime, cycle.hostTime, cycle.frames});
  plan->render(cycle, out);
  framesRendered_ += cycle.frames;
}

}  // namespace audio
