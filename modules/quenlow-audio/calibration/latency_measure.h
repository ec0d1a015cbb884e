#pragma once
// The round trip of one click: where the loudest sample of a capture rises,
// against when the click was meant to sound.

#include <cstdint>
#include <span>

#include "platform/host_clock.h"

// Milliseconds from clickHost to the onset of the loudest sound in
// `captured`, whose first sample was heard at startHost; −1 when nothing
// loud enough was heard, or the onset lies outside 1 … 600 ms. The onset is
// the first of the unbroken run of samples above a quarter of the peak that
// leads up to it.
double measureClickLatencyMs(std::span<const float> captured, platform::HostTime startHost, double sampleRate,
                             platform::HostTime clickHost);
