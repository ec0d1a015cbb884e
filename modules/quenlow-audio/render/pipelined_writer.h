#pragma once
// A writer that encodes on a thread of its own: write() copies the block
// into one of a few preallocated slots and returns, so the caller renders
// the next block while the previous ones are encoded and written. When all
// slots are full, write() waits for the encoder; the queue never grows.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/files/encoded_file_writer.h"

class PipelinedWriter final : public audio::EncodedFileWriter {
 public:
  static constexpr size_t kSlots = 8;

  // nullptr when the slots cannot be made.
  static std::unique_ptr<PipelinedWriter> start(std::unique_ptr<audio::EncodedFileWriter> inner,
                                                audio::AudioFormat format, uint32_t maxFrames);
  ~PipelinedWriter() override;

  // False once any earlier block failed to encode or write (the failure
  // shows one block late), or when the block does not fit a slot.
  bool write(const audio::PCMBuffer& buffer) override;
  // Waits for every queued block, then closes the inner writer: true only
  // when every block and the close succeeded.
  bool close() override;

 private:
  PipelinedWriter(std::unique_ptr<audio::EncodedFileWriter> inner, std::vector<std::shared_ptr<audio::PCMBuffer>> slots);
  void encodeLoop();

  std::unique_ptr<audio::EncodedFileWriter> inner_;
  std::vector<std::shared_ptr<audio::PCMBuffer>> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> free_, queued_;
  bool ending_ = false;
  bool failed_ = false;
  std::thread encoder_;
  std::optional<bool> closed_;
};
