#include "audio/devices/pulse_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/devices/backend_event_relay.h"
#include "audio/devices/pulse_connection.h"
#include "audio/devices/pulse_devices.h"

namespace audio {

using platform::HostClock;

namespace {

// Frames handed to the engine per call at most; larger server requests are split.
constexpr uint32_t kChunkFrames = 4096;

struct DefaultDevices {
  std::string sink, source;
};

struct DeviceFormat {
  bool found = false;
  uint32_t rate = 0, channels = 0;
  pa_usec_t latency = 0;
};

template <typename Info>
void storeFormat(const Info* info, int eol, void* arg, PulseConnection* connection) {
  auto* format = static_cast<DeviceFormat*>(arg);
  if (eol == 0 && info) {
    format->found = true;
    format->rate = info->sample_spec.rate;
    format->channels = info->sample_spec.channels;
    format->latency = std::max(info->latency, info->configured_latency);
  }
  if (eol != 0) connection->signal();
}

// Pulse callbacks carry one user pointer; these carry the result and the connection together.
template <typename Result>
struct Query {
  Result result;
  PulseConnection* connection;
};

DefaultDevices queryDefaults(PulseConnection& connection) {
  Query<DefaultDevices> query{{}, &connection};
  connection.finish(pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* arg) {
        auto* q = static_cast<Query<DefaultDevices>*>(arg);
        if (info && info->default_sink_name) q->result.sink = info->default_sink_name;
        if (info && info->default_source_name) q->result.source = info->default_source_name;
        q->connection->signal();
      },
      &query));
  return query.result;
}

// Sinks and sources are asked the same way, each through its own call and info type.
template <typename Info>
using InfoByName = pa_operation* (*)(pa_context*, const char*, void (*)(pa_context*, const Info*, int, void*), void*);

template <typename Info>
DeviceFormat queryFormat(PulseConnection& connection, const std::string& name, InfoByName<Info> infoByName) {
  Query<DeviceFormat> query{{}, &connection};
  connection.finish(infoByName(
      connection.context(), name.c_str(),
      [](pa_context*, const Info* info, int eol, void* arg) {
        auto* q = static_cast<Query<DeviceFormat>*>(arg);
        storeFormat(info, eol, &q->result, q->connection);
      },
      &query));
  return query.result;
}

DeviceFormat querySink(PulseConnection& connection, const std::string& sink) {
  return queryFormat<pa_sink_info>(connection, sink, pa_context_get_sink_info_by_name);
}

DeviceFormat querySource(PulseConnection& connection, const std::string& source) {
  return queryFormat<pa_source_info>(connection, source, pa_context_get_source_info_by_name);
}

double targetLatencySec(const StreamConfig& config) {
  return std::max(PulseBackend::kMinTargetLatencySec, config.preferredBufferSec);
}

pa_sample_spec floatSpec(double rate, uint32_t channels) {
  return pa_sample_spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(std::lround(rate)), static_cast<uint8_t>(channels)};
}

// Not monotonic: libpulse would otherwise hold the stream time at the
// highest value it ever answered, and a latency query made before the first
// data extrapolates from the moment of connection, so on a loaded machine
// every later capture time came out that much (up to half a second) early.
// The stream clock model keeps host times monotonic itself.
constexpr auto kStreamFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                             PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);

int64_t usecToNs(int64_t usec) { return usec * 1000; }

int64_t framesToNs(int64_t frames, double rate) { return std::llround(static_cast<double>(frames) * 1e9 / rate); }

}  // namespace

PulseBackend::PulseBackend(PulseOptions options)
    : options_(std::move(options)),
      relay_(std::make_unique<BackendEventRelay>([this](DeviceEvent event) { notify(event); })),
      latency_(std::make_shared<LatencyCell>()),
      devices_(std::make_shared<PulseDevices>(options_.serverName, options_.appName, configuredSource(), latency_)) {
  // The session changes the choice on the owner's queue, as it starts and stops us.
  devices_->setInputChoiceHandler([this] { moveRecordStream(); });
}

PulseBackend::~PulseBackend() {
  stop();
  devices_->setInputChoiceHandler(nullptr);
}

std::shared_ptr<AudioDevices> PulseBackend::devices() { return devices_; }

DeviceInfo PulseBackend::probe() {
  DeviceInfo info;
  info.backend = name();
  PulseConnection connection;
  if (!connection.connect(options_.serverName, options_.appName, nullptr, nullptr)) return info;
  PulseConnection::Lock lock(connection);
  const DefaultDevices defaults = queryDefaults(connection);
  const DeviceFormat sink = querySink(connection, defaults.sink);
  info.available = true;
  if (sink.found) {
    info.sampleRate = sink.rate;
    info.outputChannels = sink.channels;
    // Our stream adds its own buffer to the sink's latency.
    info.outputLatencySec = static_cast<double>(sink.latency) / 1e6 + kMinTargetLatencySec;
    info.bufferFrames = static_cast<uint32_t>(std::lround(sink.rate * kMinTargetLatencySec));
  }
  const std::string sourceToProbe = sourceName().empty() ? defaults.source : sourceName();
  const DeviceFormat source = sourceToProbe.empty() ? DeviceFormat{} : querySource(connection, sourceToProbe);
  if (source.found) {
    info.inputChannels = source.channels;
    info.inputLatencySec = static_cast<double>(source.latency) / 1e6;
  }
  // Until a stream runs, the session reports what the devices promise.
  if (!connection_) latency_->store({info.inputLatencySec, info.outputLatencySec, kMinTargetLatencySec});
  return info;
}

std::string PulseBackend::configuredSource() const {
  if (!options_.sourceName.empty()) return options_.sourceName;
  const char* env = std::getenv("ARBELUNE_PULSE_SOURCE");
  return env ? env : "";
}

std::string PulseBackend::sourceName() const { return devices_->sourceToUse(); }

// A new choice of input moves a running record stream there.
void PulseBackend::moveRecordStream() {
  if (!connection_) return;
  PulseConnection::Lock lock(*connection_);
  if (!record_.stream || pa_stream_get_state(record_.stream) != PA_STREAM_READY) return;
  std::string source = sourceName();
  if (source.empty()) source = queryDefaults(*connection_).source;
  connection_->finish(pa_context_move_source_output_by_name(
      connection_->context(), pa_stream_get_index(record_.stream), source.c_str(),
      [](pa_context*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); }, connection_.get()));
}

// With the lock held. A cork request (another stream wants the sink to
// itself) is honoured, and a suspended sink plays nothing: both take the
// stream away for a while, and its end gives it back.
void PulseBackend::watchInterruptions(pa_stream* stream) {
  pa_stream_set_event_callback(
      stream,
      [](pa_stream* s, const char* name, pa_proplist*, void* arg) {
        auto* self = static_cast<PulseBackend*>(arg);
        const bool cork = std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0;
        if (!cork && std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) != 0) return;
        pa_operation* o = pa_stream_cork(s, cork ? 1 : 0, nullptr, nullptr);
        if (o) pa_operation_unref(o);
        self->devices_->streamInterrupted(cork);
      },
      this);
  pa_stream_set_suspended_callback(
      stream,
      [](pa_stream* s, void* arg) {
        auto* self = static_cast<PulseBackend*>(arg);
        self->devices_->streamInterrupted(pa_stream_is_suspended(s) == 1);
      },
      this);
}

bool PulseBackend::start(const StreamConfig& config, DeviceCallback& callback, std::string* error) {
  stop();
  lossReported_ = false;  // no mainloop runs yet
  connection_ = std::make_unique<PulseConnection>();
  if (!connection_->connect(options_.serverName, options_.appName, [this] { reportLoss(); }, error)) {
    connection_.reset();
    return false;
  }
  bool ok = false;
  {
    PulseConnection::Lock lock(*connection_);
    stopping_ = false;
    captureTimingRequested_ = false;
    callback_ = &callback;
    rate_ = config.sampleRate;
    if (rate_ == 0) {
      const DeviceFormat sink = querySink(*connection_, queryDefaults(*connection_).sink);
      rate_ = sink.found ? sink.rate : 48000;
    }
    ok = (config.outputChannels == 0 || openPlayback(config, rate_, error)) &&
         (config.inputChannels == 0 || openRecord(config, rate_, error));
  }
  if (!ok) stop();
  return ok;
}

void PulseBackend::prepare(Stream& s, uint32_t channels, double rate) {
  s.channels = channels;
  s.frames = 0;
  s.clock = StreamClockModel(rate);
  s.planar.assign(static_cast<size_t>(channels) * kChunkFrames, 0.0f);
  s.pointers.resize(channels);
  for (uint32_t c = 0; c < channels; ++c) s.pointers[c] = s.planar.data() + static_cast<size_t>(c) * kChunkFrames;
}

bool PulseBackend::openPlayback(const StreamConfig& config, double rate, std::string* error) {
  const pa_sample_spec spec = floatSpec(rate, config.outputChannels);
  prepare(playback_, config.outputChannels, rate);
  // A music player's role: the server's policy (role-cork) knows whom to make way for.
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
  playback_.stream = pa_stream_new_with_proplist(connection_->context(), "Playback", &spec, nullptr, properties);
  pa_proplist_free(properties);
  if (!playback_.stream) {
    if (error) *error = "cannot create a PulseAudio playback stream";
    return false;
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(targetLatencySec(config) * 1e6), &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  pa_stream_set_write_callback(
      playback_.stream, [](pa_stream*, size_t bytes, void* self) { static_cast<PulseBackend*>(self)->onWritable(bytes); },
      this);
  watchInterruptions(playback_.stream);
  pa_stream_connect_playback(playback_.stream, nullptr, &attr, kStreamFlags, nullptr, nullptr);
  if (!waitReady(playback_.stream, error)) return false;
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(playback_.stream);
  const double cycleSec = granted ? static_cast<double>(pa_bytes_to_usec(granted->minreq, &spec)) / 1e6 : 0;
  latency_->store({latency_->load().inputSec, latency_->load().outputSec, cycleSec});
  return true;
}

bool PulseBackend::openRecord(const StreamConfig& config, double rate, std::string* error) {
  const pa_sample_spec spec = floatSpec(rate, config.inputChannels);
  prepare(record_, config.inputChannels, rate);
  record_.stream = pa_stream_new(connection_->context(), "Capture", &spec, nullptr);
  if (!record_.stream) {
    if (error) *error = "cannot create a PulseAudio record stream";
    return false;
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(targetLatencySec(config) * 1e6), &spec));
  pa_stream_set_read_callback(
      record_.stream, [](pa_stream*, size_t, void* self) { static_cast<PulseBackend*>(self)->onReadable(); }, this);
  const std::string source = sourceName();
  pa_stream_connect_record(record_.stream, source.empty() ? nullptr : source.c_str(), &attr, kStreamFlags);
  return waitReady(record_.stream, error);
}

// On the mainloop thread, with the lock held.
void PulseBackend::reportLoss() noexcept {
  if (lossReported_) return;
  lossReported_ = true;
  relay_->raise(DeviceEvent::Lost);
}

// With the lock held. The state callback also turns a later failure of a
// stream we did not stop (its sink or source went away) into a loss.
bool PulseBackend::waitReady(pa_stream* stream, std::string* error) {
  pa_stream_set_state_callback(
      stream,
      [](pa_stream* s, void* arg) {
        auto* self = static_cast<PulseBackend*>(arg);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && !self->stopping_) self->reportLoss();
        self->connection_->signal();
      },
      this);
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) {
      if (error) *error = std::string("PulseAudio refused the stream: ") + pa_strerror(pa_context_errno(connection_->context()));
      return false;
    }
    connection_->wait();
  }
}

void PulseBackend::stop() {
  if (!connection_) return;
  {
    PulseConnection::Lock lock(*connection_);
    stopping_ = true;
    for (Stream* s : {&playback_, &record_}) {
      if (!s->stream) continue;
      pa_stream_set_write_callback(s->stream, nullptr, nullptr);
      pa_stream_set_read_callback(s->stream, nullptr, nullptr);
      pa_stream_set_state_callback(s->stream, nullptr, nullptr);
      pa_stream_set_event_callback(s->stream, nullptr, nullptr);
      pa_stream_set_suspended_callback(s->stream, nullptr, nullptr);
      pa_stream_disconnect(s->stream);
      pa_stream_unref(s->stream);
      s->stream = nullptr;
    }
  }
  connection_.reset();  // joins the mainloop thread: no callback runs after this
  callback_ = nullptr;
  relay_->discardPending();
}

// The host time at which the next frame written will be played:
// now + (write position − playback position), both in stream time.
std::optional<HostTime> PulseBackend::measuredPlaybackTime() const noexcept {
  pa_usec_t playing = 0;
  if (pa_stream_get_time(playback_.stream, &playing) < 0) return std::nullopt;
  const int64_t ahead = framesToNs(playback_.frames, rate_) - usecToNs(static_cast<int64_t>(playing));
  return static_cast<HostTime>(static_cast<int64_t>(HostClock::now()) + ahead);
}

// The host time at which the next frame to be read was captured:
// now − (capture position − read position), both in stream time. A timing
// report taken before any data arrived extrapolates the stream time from the
// moment of connection, while the source may have started much later, so
// only reports taken after the first data are trusted.
std::optional<HostTime> PulseBackend::measuredCaptureTime() noexcept {
  const pa_timing_info* timing = pa_stream_get_timing_info(record_.stream);
  pa_usec_t capturing = 0;
  if (!timing || pa_timeval_cmp(&timing->timestamp, &firstCaptureArrival_) < 0 ||
      pa_stream_get_time(record_.stream, &capturing) < 0) {
    requestCaptureTiming();
    return std::nullopt;
  }
  const int64_t behind = usecToNs(static_cast<int64_t>(capturing)) - framesToNs(record_.frames, rate_);
  return static_cast<HostTime>(static_cast<int64_t>(HostClock::now()) - behind);
}

void PulseBackend::requestCaptureTiming() noexcept {
  if (captureTimingRequested_) return;
  pa_operation* update = pa_stream_update_timing_info(
      record_.stream, [](pa_stream*, int, void* self) { static_cast<PulseBackend*>(self)->captureTimingRequested_ = false; },
      this);
  if (!update) return;
  captureTimingRequested_ = true;
  pa_operation_unref(update);
}

void PulseBackend::onWritable(size_t requested) noexcept {
  const size_t frameBytes = sizeof(float) * playback_.channels;
  while (requested >= frameBytes) {
    void* data = nullptr;
    size_t bytes = requested;
    if (pa_stream_begin_write(playback_.stream, &data, &bytes) < 0 || !data) return;
    const auto frames = static_cast<uint32_t>(std::min<size_t>(std::min(bytes, requested) / frameBytes, kChunkFrames));
    if (frames == 0) {
      pa_stream_cancel_write(playback_.stream);
      return;
    }
    const auto measured = measuredPlaybackTime();
    const auto host = measured ? playback_.clock.update(playback_.frames, *measured) : playback_.clock.predict(playback_.frames);
    auto* out = static_cast<float*>(data);
    if (host) {
      callback_->render(*host, playback_.pointers.data(), playback_.channels, frames);
      for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < playback_.channels; ++c) out[f * playback_.channels + c] = playback_.pointers[c][f];
    } else {
      std::memset(out, 0, frames * frameBytes);
    }
    pa_stream_write(playback_.stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    playback_.frames += frames;
    requested -= frames * frameBytes;
  }
  playbackResyncs_.store(playback_.clock.resyncCount(), std::memory_order_relaxed);
  publishLatency(playback_.stream, false);
}

// The server's own figure for the stream: what it holds plus the device's latency.
void PulseBackend::publishLatency(pa_stream* stream, bool input) noexcept {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) < 0) return;
  const double seconds = negative ? 0.0 : static_cast<double>(usec) / 1e6;
  if (input) {
    latency_->storeInput(seconds);
  } else {
    latency_->storeOutput(seconds);
  }
}

// The stream's latency is published before its frames go on, so whoever
// hears them finds the figure of the stream that delivered them.
void PulseBackend::onReadable() noexcept {
  const size_t frameBytes = sizeof(float) * record_.channels;
  publishLatency(record_.stream, true);
  while (pa_stream_readable_size(record_.stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(record_.stream, &data, &bytes) < 0 || bytes == 0) return;
    const auto frames = static_cast<uint32_t>(bytes / frameBytes);
    if (record_.frames == 0) pa_gettimeofday(&firstCaptureArrival_);
    const auto measured = measuredCaptureTime();
    const auto host = measured ? record_.clock.update(record_.frames, *measured) : record_.clock.predict(record_.frames);
    if (host) deliverCapture(static_cast<const float*>(data), frames, *host);
    record_.frames += frames;
    pa_stream_drop(record_.stream);
  }
}

// A hole in the record stream (data == nullptr) is delivered as silence.
void PulseBackend::deliverCapture(const float* interleaved, uint32_t frames, HostTime host) noexcept {
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunkFrames, frames - done);
    for (uint32_t c = 0; c < record_.channels; ++c)
      for (uint32_t f = 0; f < n; ++f)
        record_.pointers[c][f] = interleaved ? interleaved[(done + f) * record_.channels + c] : 0.0f;
    callback_->capture(HostClock::offset(host, static_cast<double>(done) / rate_),
                       record_.pointers.data(), record_.channels, n);
    done += n;
  }
}

}  // namespace audio
