/*
 * Drives a sampler synth from a control side and a render side. Control calls take producer_, and
 * submit() either queues a command for beginCycle() to apply on the renderer or, while no renderer
 * runs, applies it directly. Synths are created and owned in owned_ on the control side. The
 * renderer receives a raw pointer through an Install command and returns the replaced one through
 * retired_, where collectRetired() frees it. installsInFlight_ counts installs whose retired
 * pointer is not yet collected.
 */
#include "audio/graph/sampler_node.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/sampler_synth.h"
#include "audio/graph/audio_engine.h"

namespace audio {

namespace {
constexpr size_t kCommandCapacity = 1024;
constexpr size_t kRetiredCapacity = 4;
// Used until the node sits in an engine that knows its rate.
constexpr double kFallbackRate = 48000;

// Decibels scale kBaseGain: 0 dB gives kBaseGain, 20 dB gives ten times it, and −6 dB gives about
// half.
float linearGain(float db) noexcept { return SamplerNode::kBaseGain * std::pow(10.0f, db / 20.0f); }
}  // namespace

SamplerNode::SamplerNode()
    : commands_(kCommandCapacity), retired_(kRetiredCapacity), monoScratch_(AudioEngine::kMaxFramesPerCycle) {
  owned_.reserve(kRetiredCapacity + 1);
}

SamplerNode::~SamplerNode() = default;

// kMelodicBankMSB selects lsb as the bank, kPercussionBankMSB selects bank 128, and any other MSB
// is used as the bank itself.
int SamplerNode::soundFontBank(uint8_t msb, uint8_t lsb) noexcept {
  if (msb == kMelodicBankMSB) return lsb;
  if (msb == kPercussionBankMSB) return 128;
  return msb;
}

bool SamplerNode::rendererActive() const noexcept { return context() && context()->running(); }

bool SamplerNode::loadSoundBankInstrument(const std::string& path, uint8_t program, uint8_t bankMSB,
                                          uint8_t bankLSB) {
  std::lock_guard lock(producer_);
  collectRetired();
  const double rate = context() && context()->sampleRate() > 0 ? context()->sampleRate() : kFallbackRate;
  const int bank = soundFontBank(bankMSB, bankLSB);
  // When the file and rate match the newest synth, only a preset change is queued, and the file is
  // not read again.
  if (latest_ && latest_->soundFontPath() == path && latest_->sampleRate() == rate) {
    if (!latest_->hasPreset(bank, program)) return false;
    return submit(Command{Command::Kind::SelectPreset, 0, program, 0, bank, 0, nullptr});
  }
  if (installsInFlight_ >= kRetiredCapacity) return false;  // the renderer has not caught up
  auto fresh = SamplerSynth::create(rate);
  if (!fresh) return false;
  fileLoads_.fetch_add(1, std::memory_order_relaxed);
  // On failure the fresh synth is destroyed here on the control thread, and the current one keeps
  // playing.
  if (!fresh->loadSoundFont(path) || !fresh->hasPreset(bank, program)) return false;
  fresh->selectPreset(0, bank, program);
  // The stored tuning and gain carry over to the new synth.
  fresh->setTuningCents(tuningCents_);
  fresh->setGain(linearGain(gainDb_));
  return install(std::move(fresh));
}

bool SamplerNode::install(std::unique_ptr<SamplerSynth> synth) {
  SamplerSynth* raw = synth.get();
  owned_.push_back(std::move(synth));
  // This is counted before submit(): with no renderer, submit() applies the install and collects
  // its retired pointer, which decrements the count.
  ++installsInFlight_;
  if (!submit(Command{Command::Kind::Install, 0, 0, 0, 0, 0, raw})) {
    --installsInFlight_;
    owned_.pop_back();
    return false;
  }
  // latest_ is the newest synth submitted; the renderer may not have switched to it yet.
  latest_ = raw;
  return true;
}

void SamplerNode::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
  std::lock_guard lock(producer_);
  submit(Command{Command::Kind::NoteOn, channel, note, velocity, 0, 0, nullptr});
}

void SamplerNode::stopNote(uint8_t note, uint8_t channel) {
  std::lock_guard lock(producer_);
  submit(Command{Command::Kind::NoteOff, channel, note, 0, 0, 0, nullptr});
}

void SamplerNode::sendController(uint8_t controller, uint8_t value, uint8_t channel) {
  std::lock_guard lock(producer_);
  submit(Command{Command::Kind::Controller, channel, controller, value, 0, 0, nullptr});
}

void SamplerNode::sendProgramChange(uint8_t program, uint8_t channel) {
  std::lock_guard lock(producer_);
  submit(Command{Command::Kind::ProgramChange, channel, program, 0, 0, 0, nullptr});
}

void SamplerNode::setGlobalTuningCents(float cents) {
  std::lock_guard lock(producer_);
  tuningCents_ = std::isfinite(cents) ? cents : 0.0f;
  submit(Command{Command::Kind::Tuning, 0, 0, 0, 0, tuningCents_, nullptr});
}

void SamplerNode::setMasterGainDb(float db) {
  std::lock_guard lock(producer_);
  gainDb_ = std::isfinite(db) ? db : 0.0f;
  submit(Command{Command::Kind::Gain, 0, 0, 0, 0, linearGain(gainDb_), nullptr});
}

// Holding producer_. While nothing renders, this thread stands in for the
// renderer: first whatever is still queued, then the new command. False when
// the ring is full (the renderer is stalled) and the command is dropped.
bool SamplerNode::submit(const Command& c) {
  Command copy = c;
  if (rendererActive()) return commands_.push(std::move(copy));
  Command queued;
  while (commands_.pop(queued)) apply(queued);
  apply(copy);
  // An Install applied here has just retired the old synth, so the old synth is freed now.
  collectRetired();
  return true;
}

void SamplerNode::collectRetired() {
  SamplerSynth* old = nullptr;
  // Every Install retires one pointer, null for the first, so each pop balances one increment; the
  // erase frees the synth.
  while (retired_.pop(old)) {
    --installsInFlight_;
    std::erase_if(owned_, [&](const auto& s) { return s.get() == old; });
  }
}

void SamplerNode::beginCycle(const RenderCycle&) noexcept {
  // Draining at the start of the cycle makes commands sent before it take effect in that cycle.
  Command c;
  while (commands_.pop(c)) apply(c);
}

void SamplerNode::apply(const Command& c) noexcept {
  if (c.kind == Command::Kind::Install) {
    SamplerSynth* old = synth_;
    if (old) old->silence();
    synth_ = c.synth;
    retired_.push(std::move(old));  // room is guaranteed by installsInFlight_
    return;
  }
  if (!synth_) return;
  switch (c.kind) {
    case Command::Kind::NoteOn: synth_->noteOn(c.channel, c.data1, c.data2); break;
    case Command::Kind::NoteOff: synth_->noteOff(c.channel, c.data1); break;
    case Command::Kind::Controller: synth_->controller(c.channel, c.data1, c.data2); break;
    case Command::Kind::ProgramChange: synth_->programChange(c.channel, c.data1); break;
    case Command::Kind::SelectPreset: synth_->selectPreset(c.channel, c.bank, c.data1); break;
    case Command::Kind::Tuning: synth_->setTuningCents(c.value); break;
    case Command::Kind::Gain: synth_->setGain(c.value); break;
    case Command::Kind::Install: break;
  }
}

void SamplerNode::render(const RenderCycle&, RenderInputs&, const AudioBus& out) noexcept {
  if (!synth_ || out.channelCount == 0) {
    out.clear();
    return;
  }
  const uint32_t frames = std::min<uint32_t>(out.frames, static_cast<uint32_t>(monoScratch_.size()));
  float* left = out.channels[0];
  // For mono output the right side renders into scratch, then both sides are averaged: 0.2 and 0.6
  // become 0.4.
  float* right = out.channelCount > 1 ? out.channels[1] : monoScratch_.data();
  synth_->render(left, right, frames);
  if (out.channelCount == 1) {
    for (uint32_t n = 0; n < frames; ++n) left[n] = 0.5f * (left[n] + right[n]);
  }
  for (uint32_t c = 2; c < out.channelCount; ++c) std::fill(out.channels[c], out.channels[c] + frames, 0.0f);
}

// An engine stop silences what sounds, so a restart does not resume old notes.
void SamplerNode::resetForStop() {
  std::lock_guard lock(producer_);
  // Queued commands are applied first so a pending install is in place before the silencing.
  Command queued;
  while (commands_.pop(queued)) apply(queued);
  if (synth_) synth_->silence();
  collectRetired();
}

}  // namespace audio
