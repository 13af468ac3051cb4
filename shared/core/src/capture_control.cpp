/*
 * Starts, stops and switches the capture thread and owns its handle. The running thread's handle
 * sits in the state's locked slot; starting and switching hold that lock throughout, so they
 * cannot overlap. A start that fails or takes too long moves its thread to the given-up list,
 * where it is joined later without holding up the caller. Teardown joins the running thread
 * without a limit and the given-up ones until a common deadline, after which they are cut off from
 * their event target and detached.
 */
#include "vq/core/capture_control.h"

#include "vq/base/diag.h"
#include "vq/base/thread_name.h"

namespace vq {

AudioState::AudioState(std::shared_ptr<platform::CaptureLayer> layer_in, VoiceEngines engines_in,
                       const Clock& clock_in)
    : layer(std::move(layer_in)), engines(std::move(engines_in)), clock(clock_in) {}

AudioState::~AudioState() { join_audio_threads(*this); }

// The target is called with the mutex held, so sever() waits for a delivery in progress, and once
// it has returned no event reaches the target through this object.
void SeverableEvents::accept(const AudioEvent& event) {
  std::lock_guard lock(mutex_);
  if (target_) target_->accept(event);
}

void SeverableEvents::sever() {
  std::lock_guard lock(mutex_);
  target_.reset();
}

AudioThread::AudioThread(std::string info, std::shared_ptr<std::atomic<bool>> stop, pthread_t thread,
                         std::shared_ptr<std::atomic<bool>> panicked, std::shared_ptr<SeverableEvents> events)
    : info_(std::move(info)),
      stop_(std::move(stop)),
      thread_(thread),
      panicked_(std::move(panicked)),
      events_(std::move(events)) {}

// A moved-from optional would still hold the thread id, and both handles would then stop and
// release the same thread. The exchange empties the source, so its destructor does nothing.
AudioThread::AudioThread(AudioThread&& other) noexcept
    : info_(std::move(other.info_)),
      stop_(std::move(other.stop_)),
      thread_(std::exchange(other.thread_, std::nullopt)),
      panicked_(std::move(other.panicked_)),
      events_(std::move(other.events_)) {}

// Detaches instead of joining, so dropping a handle does not block. Whoever needs the thread to
// have ended must join it first.
AudioThread::~AudioThread() {
  if (thread_) stop_and_detach();
}

// Waits without a limit. The panic flag is read after the join, when the thread can no longer
// change it. A handle already joined or detached gives ok.
Result<void> AudioThread::stop_and_join() {
  if (!thread_) return ok();
  stop_->store(true);
  pthread_join(*thread_, nullptr);
  thread_.reset();
  if (panicked_->load()) return unexpected("audio thread panicked");
  return ok();
}

void AudioThread::stop_and_detach() {
  if (!thread_) return;
  stop_->store(true);
  pthread_detach(*thread_);
  thread_.reset();
}

// Only probes and does not ask the thread to stop. True means nothing is left to join, also for an
// empty handle.
bool AudioThread::try_join() {
  if (!thread_) return true;
  if (pthread_tryjoin_np(*thread_, nullptr) != 0) return false;
  thread_.reset();
  return true;
}

// The deadline is an absolute CLOCK_REALTIME time, as pthread_timedjoin_np expects. On a timeout
// the events are severed before the detach, because the thread may run on after the owner has let
// the event target go.
bool AudioThread::stop_and_join_until(const timespec& deadline) {
  if (!thread_) return true;
  stop_->store(true);
  if (pthread_timedjoin_np(*thread_, nullptr, &deadline) == 0) {
    thread_.reset();
    return true;
  }
  if (events_) events_->sever();
  stop_and_detach();
  return false;
}

namespace {

// Told to stop and kept until it ends; the ones that ended meanwhile are joined now.
void give_up_audio_thread(AudioState& state, AudioThread thread) {
  thread.request_stop();
  std::lock_guard lock(state.given_up_mutex);
  state.given_up.remove_if([](AudioThread& t) { return t.try_join(); });
  state.given_up.push_back(std::move(thread));
}

struct ThreadStart {
  CaptureJob job;
  std::shared_ptr<std::atomic<bool>> panicked;
};

void* capture_thread_main(void* arg) {
  set_current_thread_name("vq-capture");
  // Takes over the record that spawn_audio_thread released. The report is copied out next, since
  // the job is moved away before the last use of the report.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  auto report = start->job.report;
  try {
    run_audio_thread(std::move(start->job));
  } catch (const std::exception& e) {
    start->panicked->store(true);
    diag::log("audio", "{}: capture thread failed: {}", __func__, e.what());
  } catch (...) {
    start->panicked->store(true);
    diag::log("audio", "{}: capture thread failed", __func__);
  }
  // Also reached after an exception, so a starter still waiting wakes at once instead of sitting
  // out its timeout.
  report->sender_gone();
  return nullptr;
}

}  // namespace

Result<AudioThread> spawn_audio_thread(AudioState& state, const std::optional<std::string>& device_id,
                                       std::shared_ptr<AudioEventSink> events) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto report = std::make_shared<StartReport>();
  auto severable = std::make_shared<SeverableEvents>(std::move(events));
  auto start = std::make_unique<ThreadStart>(
      ThreadStart{CaptureJob{state.layer, state.engines, &state.clock, stop, state.live_settings, severable,
                             report, device_id, state.sink_slot},
                  panicked});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kCaptureThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &capture_thread_main, start.get());
  pthread_attr_destroy(&attr);
  // No thread took the record here, so the unique_ptr still owns and frees it.
  if (rc != 0) return unexpected(ErrorCode::kUnavailable, "audio thread could not be created");
  start.release();  // owned by the thread now

  AudioThread handle(std::string(), stop, thread, panicked, std::move(severable));
  auto got = report->wait(state.start_timeout);
  // Empty when the timeout passed or the thread left without reporting. It may still be opening
  // the device, so it is kept and not joined here.
  if (!got) {
    give_up_audio_thread(state, std::move(handle));
    return unexpected(ErrorCode::kUnavailable, "audio thread did not start");
  }
  // The thread has reported its error but may not have ended yet; the list lets a later call join
  // it.
  if (!*got) {
    give_up_audio_thread(state, std::move(handle));
    return std::move(*got).error();
  }
  handle.set_info(std::move(got->value()));
  return handle;
}

Result<std::string> start_audio(AudioState& state, const std::optional<std::string>& device_id,
                                std::shared_ptr<AudioEventSink> events) {
  // Held until the new thread has reported, so a second start waits here and then finds the slot
  // taken.
  VQ_TRY(auto slot, state.thread_slot.lock());
  if (slot->has_value()) return unexpected(ErrorCode::kBusy, "audio already running");
  VQ_TRY(auto thread, spawn_audio_thread(state, device_id, std::move(events)));
  std::string info = thread.info();
  slot->emplace(std::move(thread));
  return info;
}

Result<void> stop_audio(AudioThread thread) { return thread.stop_and_join(); }

void join_audio_threads(AudioState& state) {
  std::optional<AudioThread> running;
  {
    auto slot = state.thread_slot.lock_even_if_poisoned();
    if (slot->has_value()) {
      running.emplace(std::move(**slot));
      slot->reset();
    }
  }
  if (running) (void)running->stop_and_join();
  std::list<AudioThread> given_up;
  {
    std::lock_guard lock(state.given_up_mutex);
    // Swapped out so that the waiting below happens without the mutex.
    given_up.swap(state.given_up);
  }
  // One deadline serves the whole list, so several stuck threads do not add up their waits. The
  // nanoseconds carry over: 800'000'000 plus a wait of 1'500'000'000 adds 2 seconds and leaves
  // 300'000'000.
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kGivenUpCaptureWait).count();
  deadline.tv_sec += static_cast<time_t>((deadline.tv_nsec + wait) / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>((deadline.tv_nsec + wait) % 1'000'000'000);
  for (auto& thread : given_up) {
    if (!thread.stop_and_join_until(deadline))
      diag::log("audio", "a capture given up at its start still opens its device; let go");
  }
}

// The old capture is fully stopped before the new one opens. If the new device fails, the previous
// one is started again, yet the caller still gets the first error, so an error does not mean that
// capture is off. A failed stop returns early with the slot empty.
Result<AudioSwitchResult> switch_audio(AudioState& state, const std::optional<std::string>& device_id,
                                       const std::optional<std::string>& previous_id,
                                       std::shared_ptr<AudioEventSink> events) {
  auto t0 = state.clock.monotonic();
  VQ_TRY(auto slot, state.thread_slot.lock());
  if (slot->has_value()) {
    AudioThread running = std::move(**slot);
    slot->reset();
    VQ_TRY_VOID(stop_audio(std::move(running)));
  }
  // The events are copied here, not moved, because the fallback below may need them.
  auto started = spawn_audio_thread(state, device_id, events);
  if (started) {
    auto elapsed = state.clock.monotonic() - t0;
    if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = elapsed - secs;
    // The gap runs from before the slot lock to the new thread's report: 1.25 s splits into 1 and
    // 250'000'000 ns, which gives 1250 ms.
    float gap = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    AudioSwitchResult result{started->info(), gap * 1000.0f};
    slot->emplace(std::move(started).value());
    return result;
  }
  auto fallback = spawn_audio_thread(state, previous_id, std::move(events));
  if (fallback) slot->emplace(std::move(fallback).value());
  return std::move(started).error();
}

}  // namespace vq
