#pragma once
// Mono buffers at the engine rate and the copies the metronome, the count-in
// and the groove build their sounds from.

#include <cstdint>
#include <optional>
#include <string>

#include "audio/pcm_buffer.h"

// `seconds` of silence, at least one frame.
std::optional<audio::BufferRef> makeSilentBuffer(double seconds, double sampleRate);
// A sound file decoded to mono at `sampleRate` (channel 0 of a wider file);
// none when it cannot be read, is empty, or is too long to hold.
std::optional<audio::BufferRef> loadAndConvert(const std::string& path, double sampleRate);
// Every sample times `gain`.
audio::BufferRef scaledCopy(const audio::BufferRef& source, float gain);
// The frame where the sound's attack begins.
int64_t detectOnset(const audio::BufferRef& buffer);
// Resampled by linear interpolation to sound `pitch` times higher (and
// shorter), times `gain`.
audio::BufferRef pitchedCopy(const audio::BufferRef& source, double pitch, float gain);
