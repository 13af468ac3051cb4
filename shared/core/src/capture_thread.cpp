/*
 * Carries sound from the device callbacks to the voice gate and on to the listeners. The layer's
 * callbacks mix each buffer down to mono and offer it to a bounded queue; the capture thread takes
 * chunks out, resamples them to 48 kHz, runs the gate and passes on samples and events. The queue
 * has one producer and one consumer and drops chunks when full, so the callback does not wait for
 * processing. A one-time report tells the starter whether the device opened. Destroying the stream
 * releases its callback, and with it the producer, which closes the queue.
 */
#include "vq/core/capture_thread.h"

#include <fmt/format.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "vq/base/ascii.h"
#include "vq/base/diag.h"

namespace vq {

// ---- CaptureQueue ------------------------------------------------------------------------------

static_assert((uint64_t{1} << 32) % kCaptureQueueChunks == 0, "ring indexes must wrap on a slot boundary");
// The kernel reads the futex word in place, so the atomic must be a bare 32-bit integer without a
// lock beside it.
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
              sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

namespace {

long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

// For the single producer only. False means the chunk was dropped, because the consumer has left
// or the ring is full. The indexes run freely and the unsigned difference survives the wrap: tail
// 2 with head 4294967294 gives 4 waiting chunks.
bool CaptureQueue::offer(Chunk chunk) {
  if (consumer_gone_.load(std::memory_order_acquire)) return false;
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kCaptureQueueChunks) return false;
  slots_[tail % kCaptureQueueChunks] = std::move(chunk);
  // The release store publishes the slot written above; stored earlier, it would let the consumer
  // read a chunk still being moved in.
  tail_.store(tail + 1, std::memory_order_release);
  wake_consumer();
  return true;
}

void CaptureQueue::wake_consumer() {
  // The signal is raised before the sleeping flag is read, while the consumer sets its flag before
  // it reads the signal again. With sequential consistency at least one side sees the other, so no
  // wake-up is lost.
  signal_.fetch_add(1, std::memory_order_seq_cst);
  // Only a sleeping consumer costs a system call.
  if (consumer_sleeping_.load(std::memory_order_seq_cst)) futex(signal_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

// A waiting chunk wins over both closing and the timeout, so the queue is drained before kClosed
// is returned. Waking proves nothing by itself: the loop looks again and sleeps only for the time
// left.
CaptureQueue::Receive CaptureQueue::receive(Chunk& out, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Read before the tail: a chunk offered after the check below then changes the signal and
    // keeps the thread from sleeping on it.
    const uint32_t seen = signal_.load(std::memory_order_seq_cst);
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) != head) {
      out = std::move(slots_[head % kCaptureQueueChunks]);
      head_.store(head + 1, std::memory_order_release);
      return Receive::kChunk;
    }
    if (producer_gone_.load(std::memory_order_acquire)) {
      // The producer may have published a last chunk before it left.
      if (tail_.load(std::memory_order_acquire) != head) continue;
      return Receive::kClosed;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Receive::kTimeout;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    consumer_sleeping_.store(true, std::memory_order_seq_cst);
    // Sleeps only while nothing was offered since `seen` was read.
    if (signal_.load(std::memory_order_seq_cst) == seen) futex(signal_, FUTEX_WAIT_PRIVATE, seen, &timeout);
    consumer_sleeping_.store(false, std::memory_order_seq_cst);
  }
}

void CaptureQueue::close_producer() {
  producer_gone_.store(true, std::memory_order_release);
  wake_consumer();
}

// Runs on the consumer's side. The flag goes up first so that later offers are refused; then the
// unread chunks are freed and the head catches up with the tail.
void CaptureQueue::close_consumer() {
  consumer_gone_.store(true, std::memory_order_release);
  const uint32_t tail = tail_.load(std::memory_order_acquire);
  for (uint32_t i = head_.load(std::memory_order_relaxed); i != tail; ++i)
    slots_[i % kCaptureQueueChunks] = Chunk();
  head_.store(tail, std::memory_order_release);
}

size_t CaptureQueue::size() const {
  return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

// ---- Data callbacks ----------------------------------------------------------------------------

CaptureProducer::CaptureProducer(std::shared_ptr<CaptureQueue> queue,
                                 std::shared_ptr<std::atomic<uint32_t>> dropped, uint16_t channels)
    : queue_(std::move(queue)), dropped_(std::move(dropped)), channels_(channels == 0 ? 1 : channels) {}

// Runs when the last holder of the data callback lets go, and makes receive() return kClosed once
// the queue is empty.
CaptureProducer::~CaptureProducer() { queue_->close_producer(); }

// Averages the channels of each frame: stereo 0.2 and 0.6 become 0.4. An incomplete last frame is
// left out, so 5 samples on 2 channels make 2 frames. The constructor raises a channel count of 0
// to 1, which keeps the division valid.
void CaptureProducer::on_capture_f32(std::span<const float> buffer) {
  Chunk chunk;
  size_t n = buffer.size() / channels_;
  chunk.reserve(n);
  for (size_t f = 0; f < n; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels_; ++c) sum += buffer[f * channels_ + c];
    chunk.push_back(sum / static_cast<float>(channels_));
  }
  offer_chunk(std::move(chunk));
}

// Scales to the range from -1 up to just below 1 before averaging: 16384 and 0 become 0.5 and 0,
// hence 0.25.
void CaptureProducer::on_capture_i16(std::span<const int16_t> buffer) {
  Chunk chunk;
  size_t n = buffer.size() / channels_;
  chunk.reserve(n);
  for (size_t f = 0; f < n; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels_; ++c)
      sum += static_cast<float>(buffer[f * channels_ + c]) * (1.0f / 32768.0f);
    chunk.push_back(sum / static_cast<float>(channels_));
  }
  offer_chunk(std::move(chunk));
}

void CaptureProducer::offer_chunk(Chunk chunk) {
  // The running total goes out with each level event.
  if (!queue_->offer(std::move(chunk))) dropped_->fetch_add(1, std::memory_order_relaxed);  // wraps
}

// ---- Resampler ---------------------------------------------------------------------------------

Resampler::Resampler(uint32_t device_rate)
    : active_(device_rate != 48'000), step_(static_cast<double>(device_rate) / 48'000.0) {}

// Linear interpolation with state carried between chunks, so they must come in order. The result
// is the input itself at 48 kHz and otherwise points into output_, which the next call overwrites;
// use it before the chunk or the resampler changes.
std::span<const float> Resampler::process(std::span<const float> x) {
  if (!active_) return x;
  output_.clear();
  size_t n = x.size();
  if (n == 0) return output_;
  // Counts the output positions that fall inside this chunk. At 96 kHz the step is 2: 5 samples
  // from offset 0 give ceil(2.5) = 3 outputs, at 0, 2 and 4.
  double count_f = std::ceil((static_cast<double>(n) - offset_) / step_);
  uint64_t count = 0;
  if (count_f > 0) {
    // Converting a double beyond the integer's range is undefined, hence the cap.
    count = count_f >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                              : static_cast<uint64_t>(count_f);
  }
  output_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    double t = static_cast<double>(i) * step_ + offset_;
    size_t k = t > 0 ? static_cast<size_t>(t) : 0;
    if (k >= n) break;  // cannot happen with offset in [0, step); guards the read
    // The output lies between the sample before k and sample k. At k = 0 the earlier one comes
    // from the previous chunk, which avoids a jump at the seam.
    float prev = k >= 1 ? x[k - 1] : last_sample_;
    float cur = x[k];
    auto frac = static_cast<float>(t - static_cast<double>(k));
    output_.push_back((cur - prev) * frac + prev);
  }
  // Moves the next position into the coming chunk's count: 3 outputs of step 2 reach 6, and minus
  // 5 samples the next chunk starts at 1. With a single sample there, no output is made and the
  // offset returns to 0.
  offset_ = offset_ + (step_ * static_cast<double>(count) - static_cast<double>(n));
  last_sample_ = x[n - 1];
  return output_;
}

// ---- StartReport -------------------------------------------------------------------------------

bool StartReport::send(Result<std::string> report) {
  {
    std::lock_guard lock(mutex_);
    // Set under the same mutex by wait(), so a report is either picked up by the starter or
    // refused here.
    if (receiver_gone_) return false;
    report_ = std::move(report);
  }
  ready_.notify_all();
  return true;
}

void StartReport::sender_gone() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
  }
  ready_.notify_all();
}

// Meant for one call, as it closes the receiving side. A report sent before the wait began is
// found at once, and it counts even if the sender has left. Empty means a timeout or a sender that
// left without reporting.
std::optional<Result<std::string>> StartReport::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return report_.has_value() || sender_gone_; });
  receiver_gone_ = true;
  if (!report_) return std::nullopt;
  return std::move(report_);
}

// ---- Devices -----------------------------------------------------------------------------------

namespace {}  // namespace

// Without an id the default device is taken. Otherwise the id is "host:own id", where the host
// compares without regard to case and the own id must match exactly. A failed listing is reported
// as not found.
Result<platform::CaptureDevice> find_capture_device(platform::CaptureLayer& layer,
                                                    const std::optional<std::string>& device_id) {
  if (!device_id) {
    auto device = layer.default_input_device();
    if (!device) return unexpected(ErrorCode::kNotFound, "no input device");
    return std::move(*device);
  }
  if (device_id->size() > kMaxDeviceIdBytes)
    return unexpected(ErrorCode::kInvalidInput, "device id too long");
  size_t colon = device_id->find(':');
  if (colon == std::string::npos ||
      !ascii::iequals(std::string_view(*device_id).substr(0, colon), layer.host_name()))
    return unexpected(ErrorCode::kInvalidInput, "invalid device id");
  std::string_view wanted = std::string_view(*device_id).substr(colon + 1);
  auto devices = layer.list_devices();
  if (!devices) return unexpected(ErrorCode::kNotFound, "device not found");
  for (auto& d : *devices) {
    if (d.own_id && *d.own_id == wanted) return std::move(d);
  }
  return unexpected(ErrorCode::kNotFound, "device not found");
}

std::string audio_device_name(const platform::CaptureDevice& device) {
  return device.name ? *device.name : std::string("unknown device");
}

// ---- Capture thread ----------------------------------------------------------------------------

void on_stream_error(AudioEventSink& events, const platform::CaptureError& error) {
  using K = platform::CaptureErrorKind;
  // These kinds do not count as a failed capture; any other becomes a failure event without
  // details.
  if (error.kind == K::kRouteChanged || error.kind == K::kRealtimeDenied || error.kind == K::kXrun) return;
  events.accept(FailedEvent{});
}

namespace {

// What a capture needs to run, handed over only once its stream has started.
struct Opened {
  std::string info;
  std::unique_ptr<platform::NoiseFilter> filter;
  std::unique_ptr<platform::VoicePredictor> predictor;
  std::unique_ptr<platform::InputStream> stream;
  uint32_t rate = 0;
};

// Any failure returns early, and the locals then release what was already opened, including the
// producer inside the callback.
Result<Opened> open_capture(CaptureJob& job, const std::shared_ptr<CaptureQueue>& queue,
                            const std::shared_ptr<std::atomic<uint32_t>>& dropped) {
  VQ_TRY(auto device, find_capture_device(*job.layer, job.device_id));
  VQ_TRY(auto config, job.layer->default_input_config(device));
  std::string info =
      fmt::format("{}: {} Hz, {} ch", audio_device_name(device), config.sample_rate, config.channels);

  auto producer = std::make_shared<CaptureProducer>(queue, dropped, config.channels);
  platform::CaptureDataCallback on_data;
  if (config.format == platform::SampleFormat::kI16) {
    on_data = std::function<void(std::span<const int16_t>)>(
        [producer](std::span<const int16_t> b) { producer->on_capture_i16(b); });
  } else if (config.format == platform::SampleFormat::kF32) {
    on_data = std::function<void(std::span<const float>)>(
        [producer](std::span<const float> b) { producer->on_capture_f32(b); });
  } else {
    return unexpected(ErrorCode::kUnavailable, fmt::format("unsupported sample format {}",
                                                           platform::sample_format_name(config.format)));
  }
  producer.reset();  // the callback alone holds the producer from here on
  std::shared_ptr<AudioEventSink> events = job.events;
  platform::CaptureErrorCallback on_error = [events](const platform::CaptureError& e) {
    try {
      on_stream_error(*events, e);
    } catch (...) {
      // Nothing may escape into the layer's thread.
    }
  };
  // Loading the models takes a while (long under load); done before the stream runs, the 64-chunk
  // queue does not overflow while the chain gets ready.
  auto filter = job.engines.make_filter ? job.engines.make_filter() : nullptr;
  std::unique_ptr<platform::VoicePredictor> predictor;
  // A missing factory leaves the predictor null, while a factory that fails ends the opening
  // before the stream is built.
  if (job.engines.make_predictor) {
    VQ_TRY(predictor, job.engines.make_predictor());
  }
  VQ_TRY(auto stream, job.layer->build_input_stream(device, config, std::move(on_data), std::move(on_error)));
  VQ_TRY_VOID(stream->start());
  return Opened{std::move(info), std::move(filter), std::move(predictor), std::move(stream),
                config.sample_rate};
}

}  // namespace

// The body of the capture thread. It reports once on the opening, unless it was told to stop
// meanwhile, and then loops until the stop flag is set or the producer is gone.
void run_audio_thread(CaptureJob job) {
  auto dropped = std::make_shared<std::atomic<uint32_t>>(0);
  auto queue = std::make_shared<CaptureQueue>();
  auto opened = open_capture(job, queue, dropped);
  if (!opened) {
    queue->close_consumer();
    job.report->send(std::move(opened).error());
    job.report->sender_gone();
    return;
  }
  // A starter that gave up set the stop flag before this late open: the capture ends here, touching
  // nothing its owner may have let go meanwhile (the clock, the event sink's target).
  if (job.stop->load()) {
    opened->stream.reset();
    queue->close_consumer();
    return;
  }
  // The level clock starts before the report, so a starter that reads the clock next sees it running.
  auto last_level = job.clock->monotonic();
  job.report->send(opened->info);  // a starter that gave up sets the stop flag
  job.report->sender_gone();

  VoiceSettings applied = job.live->snapshot();
  VoiceGate gate(applied, std::move(opened->filter), std::move(opened->predictor));
  Resampler resampler(opened->rate);
  bool sink_seen = false;
  std::vector<AudioEvent> events;
  Chunk chunk;

  while (!job.stop->load(std::memory_order_relaxed)) {
    // The wait is short so that the stop flag and the level clock are looked at about every 50 ms
    // even when no sound arrives.
    auto got = queue->receive(chunk, std::chrono::milliseconds(50));
    if (got == CaptureQueue::Receive::kClosed) break;
    if (got == CaptureQueue::Receive::kChunk) {
      // Settings are compared per chunk and applied on this thread, between chunks, so the gate
      // does not change in the middle of one.
      VoiceSettings now = job.live->snapshot();
      if (now != applied) {
        gate.apply_voice_settings(now);
        applied = now;
      }
      // This share keeps the sink alive for the whole chunk even if set_audio_sink replaces it
      // meanwhile.
      std::shared_ptr<AudioSink> sink = current_audio_sink(*job.sink_slot);
      // The gate hears only of a change between no sink and some sink; swapping one sink for
      // another does not reach it.
      if ((sink != nullptr) != sink_seen) {
        sink_seen = sink != nullptr;
        gate.set_sink_attached(sink_seen);
      }
      events.clear();
      gate.process_voice_chunk(resampler.process(chunk), events);
      // The samples go out before the events of the same chunk, so a listener that reacts to a
      // gate change finds them already delivered.
      if (sink) {
        auto samples = gate.take_sink_samples();
        if (!samples.empty()) sink->accept(samples);
        sink.reset();
      }
      for (const auto& e : events) job.events->accept(e);
      chunk = Chunk();
    }
    auto t = job.clock->monotonic();
    // Counted from the last event sent, so a stall leads to one level event and not a burst: after
    // one at 0 ms, a look at 95 ms sends nothing, one at 105 ms does, and the next is due from 205
    // ms. A clock that steps back sends nothing until it has caught up.
    if (t >= last_level && t - last_level >= std::chrono::milliseconds(100)) {
      job.events->accept(
          LevelEvent{gate.speaking(), gate.level_dbfs(), dropped->load(std::memory_order_relaxed)});
      last_level = t;
    }
  }
  // The stream goes first: the layer stops its thread and releases the callbacks.
  opened->stream.reset();
  queue->close_consumer();
}

}  // namespace vq
