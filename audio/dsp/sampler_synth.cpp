#include "audio/dsp/sampler_synth.h"

#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/outside_path.h"

namespace audio {

namespace {

constexpr int kChannels = 16;
constexpr float kMaxGain = 10.0f;  // FluidSynth's own upper bound

uint8_t channelOf(uint8_t channel) noexcept { return channel & 0x0F; }
uint8_t dataOf(uint8_t value) noexcept { return value & 0x7F; }

// FluidSynth reads a soundfont through these callbacks, from the descriptor
// that loadSoundFont opened through the shared path check, never by name.
// Its open callback carries no user data, so the descriptor being loaded is
// handed over per thread.
thread_local const platform::FileDescriptor* descriptorBeingLoaded = nullptr;

struct SoundFontStream {
  int fd;
  fluid_long_long_t size;
  fluid_long_long_t position = 0;
};

void* openStream(const char*) {
  struct stat st {};
  if (!descriptorBeingLoaded || ::fstat(descriptorBeingLoaded->get(), &st) != 0) return nullptr;
  return new SoundFontStream{descriptorBeingLoaded->get(), st.st_size};
}

int readStream(void* buffer, fluid_long_long_t count, void* handle) {
  auto* stream = static_cast<SoundFontStream*>(handle);
  if (count < 0 || count > stream->size - stream->position) return FLUID_FAILED;
  auto* out = static_cast<char*>(buffer);
  for (fluid_long_long_t done = 0; done < count;) {
    const ssize_t got = ::pread(stream->fd, out + done, static_cast<size_t>(count - done), stream->position + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return FLUID_FAILED;
    done += got;
  }
  stream->position += count;
  return FLUID_OK;
}

int seekStream(void* handle, fluid_long_long_t offset, int origin) {
  auto* stream = static_cast<SoundFontStream*>(handle);
  const fluid_long_long_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? stream->position : stream->size;
  if (offset > stream->size - base || base + offset < 0) return FLUID_FAILED;
  stream->position = base + offset;
  return FLUID_OK;
}

fluid_long_long_t tellStream(void* handle) { return static_cast<SoundFontStream*>(handle)->position; }

int closeStream(void* handle) {
  delete static_cast<SoundFontStream*>(handle);
  return FLUID_OK;
}

}  // namespace

std::unique_ptr<SamplerSynth> SamplerSynth::create(double sampleRate) {
  fluid_settings_t* settings = new_fluid_settings();
  if (!settings) return nullptr;
  fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  // Only one thread drives the synth at a time (see SamplerNode), so its
  // API mutex would only cost the renderer.
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  // Dynamic loading reads samples from the file when a preset is selected;
  // a selection happens on the renderer, which must never touch files.
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (!synth) {
    delete_fluid_settings(settings);
    return nullptr;
  }
  // Tried before the built-in loader; the synth owns it from here.
  fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
  if (!loader) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return nullptr;
  }
  fluid_sfloader_set_callbacks(loader, openStream, readStream, seekStream, tellStream, closeStream);
  fluid_synth_add_sfloader(synth, loader);
  return std::unique_ptr<SamplerSynth>(new SamplerSynth(sampleRate, settings, synth));
}

SamplerSynth::SamplerSynth(double sampleRate, fluid_settings_t* settings, fluid_synth_t* synth)
    : rate_(sampleRate), settings_(settings), synth_(synth) {}

SamplerSynth::~SamplerSynth() {
  delete_fluid_synth(synth_);
  delete_fluid_settings(settings_);
}

bool SamplerSynth::loadSoundFont(const std::string& path) {
  if (soundFont_ >= 0) return path == path_;
  const platform::FileDescriptor fd = platform::openRegularFile(path);
  if (!fd.valid()) return false;
  descriptorBeingLoaded = &fd;
  const int id = fluid_synth_sfload(synth_, path.c_str(), 1);
  descriptorBeingLoaded = nullptr;
  if (id == FLUID_FAILED) return false;
  fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth_, id);
  if (!font) return false;
  fluid_sfont_iteration_start(font);
  while (fluid_preset_t* preset = fluid_sfont_iteration_next(font)) {
    presets_.emplace(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
  }
  soundFont_ = id;
  path_ = path;
  return true;
}

void SamplerSynth::selectPreset(uint8_t channel, int bank, uint8_t program) noexcept {
  if (soundFont_ >= 0) fluid_synth_program_select(synth_, channelOf(channel), soundFont_, bank, dataOf(program));
}

void SamplerSynth::noteOn(uint8_t channel, uint8_t note, uint8_t velocity) noexcept {
  fluid_synth_noteon(synth_, channelOf(channel), dataOf(note), dataOf(velocity));
}

void SamplerSynth::noteOff(uint8_t channel, uint8_t note) noexcept {
  fluid_synth_noteoff(synth_, channelOf(channel), dataOf(note));
}

void SamplerSynth::controller(uint8_t channel, uint8_t cc, uint8_t value) noexcept {
  fluid_synth_cc(synth_, channelOf(channel), dataOf(cc), dataOf(value));
}

void SamplerSynth::programChange(uint8_t channel, uint8_t program) noexcept {
  fluid_synth_program_change(synth_, channelOf(channel), dataOf(program));
}

// A whole-keyboard offset is a per-channel fine-tune generator. FluidSynth's
// key-tuning tables would do the same, but activating one allocates a new
// table and frees the old, which the renderer may not do.
void SamplerSynth::setTuningCents(float cents) noexcept {
  for (int c = 0; c < kChannels; ++c) fluid_synth_set_gen(synth_, c, GEN_FINETUNE, cents);
}

void SamplerSynth::setGain(float linear) noexcept { fluid_synth_set_gain(synth_, std::clamp(linear, 0.0f, kMaxGain)); }

void SamplerSynth::silence() noexcept {
  fluid_synth_all_sounds_off(synth_, -1);
  for (int c = 0; c < kChannels; ++c) fluid_synth_cc(synth_, c, 64, 0);
}

void SamplerSynth::render(float* left, float* right, uint32_t frames) noexcept {
  fluid_synth_write_float(synth_, static_cast<int>(frames), left, 0, 1, right, 0, 1);
}

}  // namespace audio
