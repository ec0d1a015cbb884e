// The spoken count-in: which word falls on which beat, fitting the words to
// the beat by time compression, and the count-in ticks. State queue only.

#include <algorithm>
#include <cmath>

#include "modules/quenlow-audio/metronome/count_in.h"

#include "audio/devices/null_backend.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"
#include "audio/graph/time_pitch_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/sound_buffers.h"
#include "modules/quenlow-audio/metronome/metronome.h"

namespace {

// Once the cache holds more than 64 entries, the next preparation empties it entirely rather than
// trimming it.
constexpr size_t kMaxCachedCompressions = 64;
constexpr uint32_t kRenderBlock = 4096;
// A peak at or below this value counts as silence.
constexpr float kSilentPeak = 1e-6f;

float peakOf(const audio::PCMBuffer& b) {
  const float* x = b.channel(0);
  float peak = 0;
  for (uint32_t i = 0; i < b.frameLength(); ++i) peak = std::max(peak, std::abs(x[i]));
  return peak;
}

}  // namespace

CountIn::CountIn(ModuleCore& core) : core_(core) {}

// Walks back from the end while samples stay below the threshold, so it counts frames up to the
// last loud one and returns at least 1 for audible input. For example, a peak of 0.5 gives a
// threshold of 0.01, and a peak of 0.05 gives 0.0015.
int64_t CountIn::speechFrames(const Buffer& buffer) {
  const uint32_t length = buffer->frameLength();
  if (length == 0) return 0;
  const float peak = peakOf(*buffer);
  if (peak <= kSilentPeak) return 0;
  const float threshold = std::max(0.02f * peak, 0.0015f);
  const float* x = buffer->channel(0);
  uint32_t i = length;
  while (i > 1 && std::abs(x[i - 1]) < threshold) --i;
  return i;
}

// Keeps the speech plus 6 ms (288 frames at 48000 Hz), capped at the length. When that is the
// whole buffer or the allocation fails, the same buffer comes back. Only channel 0 is copied.
CountIn::Buffer CountIn::trimmedTail(const Buffer& buffer) const {
  const int64_t length = buffer->frameLength();
  const int64_t keep =
      std::min(speechFrames(buffer) + static_cast<int64_t>(std::trunc(0.006 * core_.engineRate())), length);
  if (keep <= 0 || keep >= length) return buffer;
  auto copy = audio::PCMBuffer::make(buffer->format(), static_cast<uint32_t>(keep));
  if (!copy) return buffer;
  std::copy_n(buffer->channel(0), keep, copy->channel(0));
  copy->setFrameLength(static_cast<uint32_t>(keep));
  return copy;
}

// A bar of up to 6 beats is one group, and eighths divisible by 3 become threes. Otherwise it uses
// as many fours as leave a multiple of three: 7 → 4+3, 8 → 4+4, 9 in quarters → 3+3+3, 10 → 4+3+3.
std::vector<int64_t> CountIn::defaultCountSplit(int64_t n, int64_t denominator) {
  if (n <= 6) return {n};
  if (n % 3 == 0 && denominator == 8) return std::vector<int64_t>(static_cast<size_t>(n / 3), 3);
  for (int64_t fours = n / 4; fours >= 0; --fours) {
    const int64_t rest = n - 4 * fours;
    if (rest % 3 != 0) continue;
    std::vector<int64_t> groups(static_cast<size_t>(fours), 4);
    groups.insert(groups.end(), static_cast<size_t>(rest / 3), 3);
    return groups;
  }
  return {n};
}

// Up to 6 beats counts 0..n-1, and 0 or fewer beats still gives one word. Longer bars start a
// group at beat 0 and, when accents are on, at each beat with an accent above 1. For example, 7
// beats accented on beat 3 give groups 3+4 and the words 0,1,2,0,1,2,3.
std::vector<int64_t> CountIn::buildCountInWords(const MetronomeConfigRecord& settings) {
  const int64_t n = settings.beatsPerBar;
  const int64_t a = std::max<int64_t>(n, 1);
  std::vector<int64_t> words;
  if (n <= 6) {
    for (int64_t i = 0; i < a; ++i) words.push_back(i);
    return words;
  }
  std::vector<int64_t> starts = {0};
  if (settings.accentsEnabled) {
    const auto& accents = settings.accents;
    for (int64_t j = 1; j < n; ++j) {
      if (j < static_cast<int64_t>(accents.size()) && accents[static_cast<size_t>(j)] > 1) starts.push_back(j);
    }
  }
  std::vector<int64_t> groups;
  for (size_t i = 0; i < starts.size(); ++i) groups.push_back((i + 1 < starts.size() ? starts[i + 1] : a) - starts[i]);
  if (groups.size() == 1) groups = defaultCountSplit(a, settings.denominator);
  for (const int64_t g : groups) {
    // A group of 7 or more beats is split again by the default split.
    for (const int64_t part : g >= 7 ? defaultCountSplit(g, settings.denominator) : std::vector<int64_t>{g}) {
      for (int64_t w = 0; w < part; ++w) words.push_back(w);
    }
  }
  return words;
}

// Plays the buffer through a TimePitch unit in an offline engine. Any setup or render failure
// gives nullopt. Rates up to 1.001 and empty buffers come back unchanged.
std::optional<CountIn::Buffer> CountIn::timeCompressed(const Buffer& buffer, double rate) const {
  const uint32_t length = buffer->frameLength();
  if (rate <= 1.001 || length == 0) return buffer;
  // A private engine that renders offline on this thread and never opens a device.
  audio::AudioEngine offline(std::make_shared<audio::NullBackend>(audio::NullBackend::Options{}));
  const audio::AudioFormat format = buffer->format();
  if (!offline.enableManualRenderingMode(format, kRenderBlock)) return std::nullopt;
  auto source = std::make_shared<audio::PlayerNode>();
  auto stretch = std::make_shared<audio::TimePitchNode>();
  offline.attach(source);
  offline.attach(stretch);
  try {
    offline.connect(*source, *stretch, format);
    offline.connect(*stretch, offline.mainMixerNode(), format);
  } catch (const audio::GraphError&) {
    return std::nullopt;
  }
  if (!stretch->prepare(format, kRenderBlock)) return std::nullopt;
  stretch->setRate(static_cast<float>(rate));
  stretch->setOverlap(32);
  if (!offline.start()) return std::nullopt;
  source->scheduleBuffer(buffer);
  source->play();

  // Capacity is the expected length plus 50 ms at the engine rate. For example, 24000 frames at
  // rate 1.5 and 48000 Hz give 16000 + 2400 = 18400; the tail is trimmed afterwards.
  const auto capacity =
      static_cast<uint32_t>(std::ceil(length / rate) + std::trunc(core_.engineRate() * 0.05));
  auto out = audio::PCMBuffer::make(format, capacity);
  auto block = audio::PCMBuffer::make(format, kRenderBlock);
  if (!out || !block) {
    offline.stop();
    return std::nullopt;
  }
  uint32_t written = 0;
  // Stops at capacity, at a failed render, or when a render yields no frames. Each block is
  // clipped so the output never overruns.
  while (written < capacity) {
    const uint32_t want = std::min(capacity - written, kRenderBlock);
    if (offline.renderOffline(want, *block) != audio::AudioEngine::RenderStatus::Success) break;
    const uint32_t got = std::min(capacity - written, block->frameLength());
    if (got == 0) break;
    std::copy_n(block->channel(0), got, out->channel(0) + written);
    written += got;
  }
  offline.stop();
  if (written == 0) return std::nullopt;
  out->setFrameLength(written);
  return trimmedTail(out);
}

// Nothing is fitted without count-in ticks, in sticks mode, or without voice samples. beat is one
// beat in frames, 4/denominator × rate × 60 / effective bpm: 24000 at 48000 Hz, 120 bpm, 100 % and
// quarter notes.
void CountIn::prepareCountInBuffers(const MetronomeConfigRecord& settings, double bpm) {
  if (countInTicksRemaining < 1 || settings.countInMode == "sticks" || voiceBuffers.empty()) return;
  const double beat = 4.0 / static_cast<double>(std::max<int64_t>(settings.denominator, 1)) * core_.engineRate() * 60 /
                      std::max(bpm * settings.tempoPercent / 100, 1.0);
  const bool offBeatSpoken = settings.subdivision == 2 && andBuffer.has_value();
  const double swing = settings.swing;
  double slot = beat;
  // With a spoken off-beat, the slot shrinks to half a beat when straight, or to beat × (0.5 −
  // 0.25 × swing) with swing; swing 0.4 gives 0.4 beat.
  if (offBeatSpoken) slot = swing > 0 ? beat * (1 - (0.5 + 0.25 * swing)) : beat * 0.5;

  // Only the words this bar speaks are measured and compressed.
  const auto used = [this](size_t k) {
    return std::find(countInWords.begin(), countInWords.end(), static_cast<int64_t>(k)) != countInWords.end();
  };
  int64_t longest = 0;
  for (size_t k = 0; k < voiceBuffers.size(); ++k) {
    if (used(k) && voiceBuffers[k]) longest = std::max(longest, speechFrames(*voiceBuffers[k]));
  }
  if (offBeatSpoken) longest = std::max(longest, speechFrames(*andBuffer));
  if (longest < 1) return;
  // The rate at which the longest word fills 80 % of its slot, held to 1..1.8. For example, 15000
  // frames in a 12000-frame slot gives 1.5625, which is step 78, so rates within one 0.02 step
  // share cache keys.
  const double rate = std::min(std::max(static_cast<double>(longest) / std::max(slot * 0.8, 1.0), 1.0), 1.8);
  const std::string step = std::to_string(std::llround(rate * 50));
  if (countInCache.size() > kMaxCachedCompressions) countInCache.clear();

  // A failed compression caches the original buffer, so it is not retried at the same step.
  const auto compressed = [&](const Buffer& b, const std::string& key) -> Buffer {
    if (const auto hit = countInCache.find(key); hit != countInCache.end()) return hit->second;
    const Buffer result = timeCompressed(b, rate).value_or(b);
    countInCache[key] = result;
    return result;
  };
  countInVoice.clear();
  countInOnsets.clear();
  // countInVoice stays index-aligned with voiceBuffers, and the onsets are measured again on the
  // compressed audio.
  for (size_t k = 0; k < voiceBuffers.size(); ++k) {
    std::optional<Buffer> entry = voiceBuffers[k];
    if (entry && used(k) && rate > 1.001) entry = compressed(*entry, step + "-w" + std::to_string(k));
    countInVoice.push_back(entry);
    countInOnsets.push_back(entry ? detectOnset(*entry) : 0);
  }
  countInAnd = andBuffer;
  if (offBeatSpoken && rate > 1.001) countInAnd = compressed(*andBuffer, step + "-and");
  countInAndOnset = countInAnd ? detectOnset(*countInAnd) : 0;
}

// Each sample group is decoded only when its paths differ from the previous call. Empty or
// unreadable paths store nullopt, so the indices still match the path list. A voice or "and"
// change drops the cache and the fitted words, so ticks use the raw samples until the next start
// fits them again.
void CountIn::configureSamples(const MetronomeConfigRecord& r) {
  const double rate = core_.engineRate();
  const auto decodeTrimmed = [this, rate](const std::string& path) -> std::optional<Buffer> {
    if (path.empty()) return std::nullopt;
    const auto decoded = loadAndConvert(path, rate);
    if (!decoded) return std::nullopt;
    return trimmedTail(*decoded);
  };
  if (r.countInVoicePaths != voicePaths) {
    voicePaths = r.countInVoicePaths;
    voiceBuffers.clear();
    voiceOnsets.clear();
    for (const auto& path : voicePaths) {
      voiceBuffers.push_back(decodeTrimmed(path));
      voiceOnsets.push_back(voiceBuffers.back() ? detectOnset(*voiceBuffers.back()) : 0);
    }
    countInCache.clear();
    countInVoice.clear();
  }
  if (r.countInAndPath != andPath) {
    andPath = r.countInAndPath;
    andBuffer = decodeTrimmed(andPath);
    andOnset = andBuffer ? detectOnset(*andBuffer) : 0;
    countInCache.clear();
    countInVoice.clear();
  }
  if (r.countInStickPath != stickPath) {
    stickPath = r.countInStickPath;
    stickBuffer = stickPath.empty() ? std::nullopt : loadAndConvert(stickPath, rate);
    stickOnset = stickBuffer ? detectOnset(*stickBuffer) : 0;
  }
}

// The tick count is beatsPerBar × subdivision (at least 1), so four beats in eighths give 8. It is
// nonzero only for a start that is not aligned, with the count-in enabled and the chosen samples
// present. Fitting runs afterwards because it returns early when no ticks remain.
void CountIn::startLocked(const MetronomeConfigRecord& settings, double bpm, bool aligned) {
  countInTick = 0;
  countInWords = buildCountInWords(settings);
  const bool samplesUsable = settings.countInMode == "sticks" ? stickBuffer.has_value() : !voiceBuffers.empty();
  countInTicksRemaining = !aligned && settings.countInEnabled && samplesUsable
                              ? settings.beatsPerBar * std::max<int64_t>(settings.subdivision, 1)
                              : 0;
  prepareCountInBuffers(settings, bpm);
}

// Tick c falls on beat c / s when c divides by the subdivision. Sticks play the stick sample.
// Words come from the fitted list when there is one, and a missing word falls back to the normal
// click on the main player. Only subdivision 2 speaks "and" on its odd ticks; other off-beat ticks
// stay silent.
int64_t CountIn::tickLocked(int64_t p, Metronome& metronome) {
  const MetronomeConfigRecord& settings = metronome.settings();
  const EngineNodes& nodes = core_.nodes();
  const int64_t c = countInTick;
  const int64_t s = std::max<int64_t>(settings.subdivision, 1);
  const bool sticks = settings.countInMode == "sticks" && stickBuffer.has_value();
  if (c % s == 0) {
    const int64_t b = c / s;
    if (sticks) {
      nodes.voicePlayer->scheduleBuffer(*stickBuffer, metronome.hostTimeForSample(p, stickOnset));
    } else {
      // A beat past the end of the word list uses its own beat number as the word index.
      const int64_t w = b < static_cast<int64_t>(countInWords.size()) ? countInWords[static_cast<size_t>(b)] : b;
      const bool fitted = !countInVoice.empty();
      const auto& words = fitted ? countInVoice : voiceBuffers;
      const auto& onsets = fitted ? countInOnsets : voiceOnsets;
      if (w >= 0 && w < static_cast<int64_t>(words.size()) && words[static_cast<size_t>(w)]) {
        const int64_t onset = w < static_cast<int64_t>(onsets.size()) ? onsets[static_cast<size_t>(w)] : 0;
        nodes.voicePlayer->scheduleBuffer(*words[static_cast<size_t>(w)], metronome.hostTimeForSample(p, onset));
      } else if (const auto click = metronome.sounds().clickBuffer(1, false)) {
        nodes.player->scheduleBuffer(*click, metronome.hostTimeForSample(p));
      }
    }
    // beatIndex and beatInBar both carry the beat within the count-in bar.
    metronome.emitBeatOnMain(nm::Object{{"beatIndex", b},
                                        {"beatInBar", b},
                                        {"isDownbeat", b == 0},
                                        {"isSubdivision", false},
                                        {"bpm", metronome.currentBpm()},
                                        {"compingAnchor", false},
                                        {"isCountIn", true}},
                             metronome.beatEventDelay(p));
  } else if (!sticks && settings.subdivision == 2 && c % 2 == 1) {
    const auto& offBeat = countInAnd ? countInAnd : andBuffer;
    if (offBeat) {
      nodes.voicePlayer->scheduleBuffer(*offBeat,
                                        metronome.hostTimeForSample(p, countInAnd ? countInAndOnset : andOnset));
    }
  }
  // The returned value is the tick number before this increment, counting from 0.
  countInTick += 1;
  countInTicksRemaining -= 1;
  return c;
}
