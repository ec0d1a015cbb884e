#pragma once
// MIDI 1.0 byte messages as Universal MIDI Packet words (group 0): channel
// voice messages as type 2, system common and real-time as type 1, SysEx as
// type 3 (six data bytes per two-word message). Safe on the device thread:
// no allocation, no locks.

#include <cstddef>
#include <cstdint>

#include "audio/midi/midi_service.h"

namespace audio::midi {

namespace detail {

inline uint32_t dataByte(const uint8_t* bytes, size_t size, size_t i) noexcept {
  return i < size ? bytes[i] & 0x7Fu : 0u;
}

// Bytes that follow a channel voice status: program change and channel
// pressure carry one, the rest two.
inline size_t channelDataBytes(uint8_t status) noexcept {
  const uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

template <class Emit>
void sysExToUmp(const uint8_t* bytes, size_t size, Emit&& emit) noexcept {
  // The payload lies between 0xF0 and the closing 0xF7 (which may be absent).
  size_t end = 1;
  while (end < size && bytes[end] != 0xF7) ++end;
  const size_t payload = end - 1;
  const size_t chunks = payload == 0 ? 1 : (payload + 5) / 6;
  uint32_t words[kMaxPacketWords];
  uint32_t count = 0;
  for (size_t k = 0; k < chunks; ++k) {
    const size_t offset = 6 * k;
    const size_t n = payload - offset < 6 ? payload - offset : 6;
    const bool first = k == 0, last = k + 1 == chunks;
    const uint32_t status = first && last ? 0 : first ? 1 : last ? 3 : 2;
    uint32_t b[6] = {};
    for (size_t i = 0; i < n; ++i) b[i] = bytes[1 + offset + i] & 0x7Fu;
    words[count++] = 0x30000000u | status << 20 | static_cast<uint32_t>(n) << 16 | b[0] << 8 | b[1];
    words[count++] = b[2] << 24 | b[3] << 16 | b[4] << 8 | b[5];
    if (count == kMaxPacketWords) {
      emit(static_cast<const uint32_t*>(words), count);
      count = 0;
    }
  }
  if (count > 0) emit(static_cast<const uint32_t*>(words), count);
}

}  // namespace detail

// Converts one complete message and calls emit(const uint32_t* words,
// uint32_t count) once per packet of at most kMaxPacketWords words. Bytes
// that start no message (a stray data byte, 0xF7, 0xFF) give nothing.
template <class Emit>
void toUmp(const uint8_t* bytes, size_t size, Emit&& emit) noexcept {
  if (size == 0) return;
  const uint8_t status = bytes[0];
  if (status < 0x80 || status == 0xF7 || status == 0xFF) return;
  if (status == 0xF0) {
    detail::sysExToUmp(bytes, size, emit);
    return;
  }
  const uint32_t type = status < 0xF0 ? 0x20000000u : 0x10000000u;
  const size_t data = status < 0xF0 ? detail::channelDataBytes(status) : size - 1;
  const uint32_t d1 = data >= 1 ? detail::dataByte(bytes, size, 1) : 0;
  const uint32_t d2 = data >= 2 ? detail::dataByte(bytes, size, 2) : 0;
  const uint32_t word = type | static_cast<uint32_t>(status) << 16 | d1 << 8 | d2;
  emit(&word, 1u);
}

// Length of the message that starts with this status byte, as far as the
// bytes go; a SysEx runs to its 0xF7 inclusive.
inline size_t messageLength(const uint8_t* bytes, size_t size) noexcept {
  const uint8_t status = bytes[0];
  size_t length = 1;
  if (status == 0xF0) {
    while (length < size && bytes[length - 1] != 0xF7) ++length;
    return length;
  }
  if (status < 0xF0) {
    length += detail::channelDataBytes(status);
  } else if (status == 0xF1 || status == 0xF3) {
    length = 2;
  } else if (status == 0xF2) {
    length = 3;
  }
  return length < size ? length : size;
}

// Converts a run of complete messages, each with its status byte (no
// running status), as toUmp does one; stray data bytes are skipped.
template <class Emit>
void messagesToUmp(const uint8_t* bytes, size_t size, Emit&& emit) noexcept {
  size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = messageLength(bytes + i, size - i);
    toUmp(bytes + i, length, emit);
    i += length;
  }
}

}  // namespace audio::midi
