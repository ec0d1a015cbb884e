#pragma once
// The round trip of one click: where the loudest sample of a capture rises,
// against where the click was played, both counted in the engine's frames.

#include <cstdint>
#include <span>

// Milliseconds from the click to the onset of the loudest sound in
// `captured`, whose first sample was captured `startAfterClick` frames after
// the click was played (negative: before it), at `sampleRate`; −1 when
// nothing loud enough was heard, or the onset lies outside 1 … 600 ms. The
// onset is the first of the unbroken run of samples above a quarter of the
// peak that leads up to it.
double measureClickLatencyMs(std::span<const float> captured, int64_t startAfterClick, double sampleRate);
