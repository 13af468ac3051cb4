// PulseAudio capture. Every operation runs on a pa_threaded_mainloop: listings use a short-lived
// loop, each input stream owns its loop, whose thread is the layer's capture thread. Traps:
// - every pa_* call on a loop's objects needs the loop lock, and callbacks already hold it;
// - pa_stream_peek can report a hole (data null, size non-zero), which must be dropped unread;
// - without an explicit fragsize the server batches up to two seconds of audio per read;
// - the loop thread must be stopped before the objects its callbacks use are freed.
// Sources are listed as the input devices (monitors included); the device's own id is the source
// name. The server converts formats on the fly, so a source that is not 16-bit is read as float.

#include <pulse/pulseaudio.h>

#include <cstring>
#include <utility>

#include "vq/platform/capture_layer.h"

namespace vq::platform {
namespace {

struct MainloopDeleter {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
// Unref gives up this reference alone, so the disconnect must come first to end the connection
// itself.
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
// While the loop thread runs, this must be called with the loop lock held, as ~PulseInputStream
// does.
struct StreamDeleter {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationDeleter {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// Codes without a case, such as the PA_ERR_INTERNAL used when an object cannot be made, end as
// kBackendUnclassified. PA_ERR_NOENTITY, for a source name the server does not know, becomes
// kDeviceNotAvailable.
CaptureErrorKind kind_of(int pa_error) {
  switch (pa_error) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return CaptureErrorKind::kDeviceNotAvailable;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return CaptureErrorKind::kPermissionDenied;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_NOTSUPPORTED:
      return CaptureErrorKind::kHostUnavailable;
    case PA_ERR_BUSY:
      return CaptureErrorKind::kDeviceBusy;
    case PA_ERR_INVALID:
      return CaptureErrorKind::kInvalidArgument;
    case PA_ERR_TOOLARGE:
      return CaptureErrorKind::kResourceLimit;
    default:
      return CaptureErrorKind::kBackendUnclassified;
  }
}

// No message is passed on, so the text is the description of the kind.
Error pulse_error(int pa_error) { return to_error(CaptureError{kind_of(pa_error), std::nullopt}); }

// A loop and a connected context. Not movable: the callbacks hold its address.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the loop thread and then sleeps until the server has accepted the context, so a session
  // that is returned is ready for requests.
  static Result<std::unique_ptr<Session>> connect(const std::string& app_name) {
    auto s = std::unique_ptr<Session>(new Session());
    s->loop_.reset(pa_threaded_mainloop_new());
    if (!s->loop_) return pulse_error(PA_ERR_INTERNAL);
    s->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(s->loop_.get()), app_name.c_str()));
    if (!s->context_) return pulse_error(PA_ERR_INTERNAL);
    // The callback gets the raw address, which stays valid when the unique_ptr is moved to the
    // caller.
    pa_context_set_state_callback(s->context_.get(), &Session::on_state, s.get());
    // The null server name means the default server, and NOAUTOSPAWN keeps the library from
    // starting one when none runs. The loop thread does not exist yet, so no lock is needed up to
    // here.
    if (pa_context_connect(s->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return pulse_error(pa_context_errno(s->context_.get()));
    if (pa_threaded_mainloop_start(s->loop_.get()) < 0) return pulse_error(PA_ERR_INTERNAL);
    s->running_ = true;
    pa_threaded_mainloop_lock(s->loop_.get());
    pa_context_state_t state;
    // Waiting gives up the lock while asleep, which lets the loop thread make progress; on_state
    // signals at each change. The state is read again after each wake because a signal does not
    // say what changed.
    while ((state = pa_context_get_state(s->context_.get())) != PA_CONTEXT_READY) {
      // A failed or ended context will not become ready, so without this test the wait would not
      // end.
      if (!PA_CONTEXT_IS_GOOD(state)) {
        // The code is read under the lock, and the lock is released before the return because the
        // destructor waits for the loop thread. A failure without a code counts as a refused
        // connection and so becomes kHostUnavailable.
        int err = pa_context_errno(s->context_.get());
        pa_threaded_mainloop_unlock(s->loop_.get());
        return pulse_error(err == 0 ? PA_ERR_CONNECTIONREFUSED : err);
      }
      pa_threaded_mainloop_wait(s->loop_.get());
    }
    pa_threaded_mainloop_unlock(s->loop_.get());
    return s;
  }

  ~Session() {
    // Stopping waits for the loop thread to end, so this must run neither with the lock held nor
    // on that thread.
    if (running_) pa_threaded_mainloop_stop(loop_.get());
    // The context goes before the loop; no callback can run any more.
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    context_.reset();
  }

  pa_threaded_mainloop* loop() { return loop_.get(); }
  pa_context* context() { return context_.get(); }
  void lock() { pa_threaded_mainloop_lock(loop_.get()); }
  void unlock() { pa_threaded_mainloop_unlock(loop_.get()); }
  // The caller must hold the lock; it is released during the sleep and held again on return.
  void wait() { pa_threaded_mainloop_wait(loop_.get()); }
  // The 0 means that the signalling callback does not wait for the woken thread to accept.
  void signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }

  // Runs `op` (holding the lock) and waits until the operation it returns is done.
  template <class F>
  bool run(F&& op) {
    // The callback that belongs to `op` must call signal(), or the wait below is not woken when
    // the answer arrives.
    lock();
    OperationPtr o(op());
    // No operation means that the request could not be sent. A true result says that the operation
    // ended, not that it succeeded, so callers look at what their callback stored.
    if (!o) {
      unlock();
      return false;
    }
    while (pa_operation_get_state(o.get()) == PA_OPERATION_RUNNING) wait();
    unlock();
    return true;
  }

 private:
  Session() = default;
  static void on_state(pa_context*, void* self) { static_cast<Session*>(self)->signal(); }

  MainloopPtr loop_;  // declared first: destroyed last
  ContextPtr context_;
  bool running_ = false;
};

// Every format other than little-endian 16-bit is read as float; a 24-bit source, for example,
// gives kF32. PulseInputStream::open makes the matching choice when it fills in the sample spec.
SampleFormat delivered_format(pa_sample_format_t f) {
  return f == PA_SAMPLE_S16LE ? SampleFormat::kI16 : SampleFormat::kF32;
}

CaptureDevice device_from(const pa_source_info& info) {
  CaptureDevice d;
  d.handle = info.name != nullptr ? info.name : "";
  // The source name serves as both handle and id. Without one the handle is empty and the id
  // unset, and an empty description counts as no name.
  if (info.name != nullptr) d.own_id = info.name;
  if (info.description != nullptr && info.description[0] != '\0') d.name = info.description;
  d.supports_input = true;
  return d;
}

// Lives on the caller's stack while on_source fills it in, so the caller has to stay in
// Session::run until the query ends. In a listing `spec` holds the last source's format; it is
// meaningful for a query by name.
struct SourceQuery {
  Session* session;
  std::vector<CaptureDevice> devices;
  std::optional<pa_sample_spec> spec;
};

// Called once per source and then once more with a non-zero eol, which wakes the waiting thread.
// An unknown name brings just that last call, leaving `devices` empty and `spec` unset.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<SourceQuery*>(data);
  if (eol != 0 || info == nullptr) {
    q->session->signal();
    return;
  }
  q->devices.push_back(device_from(*info));
  q->spec = info->sample_spec;
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(const PulseInputStream&) = delete;
  PulseInputStream& operator=(const PulseInputStream&) = delete;

  static Result<std::unique_ptr<PulseInputStream>> open(const std::string& app_name,
                                                        const CaptureDevice& device,
                                                        const StreamConfig& config,
                                                        CaptureDataCallback on_data,
                                                        CaptureErrorCallback on_error) {
    // The channel limit also makes the later cast to uint8_t lossless.
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0 ||
        config.sample_rate > PA_RATE_MAX)
      return to_error(CaptureError{CaptureErrorKind::kUnsupportedConfig, std::nullopt});
    // From here on an early return runs the destructor, which copes with a missing session or
    // stream. The returns below unlock first because that destructor has to wait for the loop
    // thread.
    std::unique_ptr<PulseInputStream> s(new PulseInputStream(std::move(on_data), std::move(on_error)));
    s->format_ = config.format;
    auto session = Session::connect(app_name);
    if (!session) return std::move(session).error();
    s->session_ = std::move(session).value();

    pa_sample_spec spec{};
    spec.format = config.format == SampleFormat::kI16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(config.channels);
    // A frame is one sample for each channel: at 48000 Hz in mono float it has 4 bytes, so the
    // fragment below is 4 * 4800 = 19200 bytes.
    size_t frame_bytes = pa_frame_size(&spec);
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server; tlength, prebuf and minreq concern playback.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // With PA_STREAM_ADJUST_LATENCY this is the source's latency, and a read brings half of it to
    // all of it: 100 ms gives reads of 50 to 100 ms. The chain still works in 10 ms frames;
    // each wake of the capture thread costs far more than the audio it carries (the predictor runs
    // at twice its back-to-back cost on cold caches), so fewer, longer reads cost less.
    attr.fragsize = static_cast<uint32_t>(frame_bytes * (config.sample_rate / 10));

    // The loop thread has been running since connect, so the lock is held from making the stream
    // until it is ready.
    s->session_->lock();
    s->stream_.reset(pa_stream_new(s->session_->context(), "voice input", &spec, nullptr));
    if (!s->stream_) {
      int err = pa_context_errno(s->session_->context());
      s->session_->unlock();
      return pulse_error(err);
    }
    // The callbacks are set before connecting so that no state change is missed by the wait below.
    pa_stream_set_state_callback(s->stream_.get(), &PulseInputStream::on_state, s.get());
    pa_stream_set_read_callback(s->stream_.get(), &PulseInputStream::on_read, s.get());
    pa_stream_set_overflow_callback(s->stream_.get(), &PulseInputStream::on_overflow, s.get());
    pa_stream_set_moved_callback(s->stream_.get(), &PulseInputStream::on_moved, s.get());
    // START_CORKED holds the audio back until start(), and DONT_MOVE asks the server not to shift
    // the stream to another source.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s->stream_.get(), device.handle.c_str(), &attr, flags) < 0) {
      int err = pa_context_errno(s->session_->context());
      s->session_->unlock();
      return pulse_error(err);
    }
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(s->stream_.get())) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(state)) {
        int err = pa_context_errno(s->session_->context());
        s->session_->unlock();
        return pulse_error(err);
      }
      s->session_->wait();
    }
    // Divides the failures: up to here open returns them, afterwards on_state passes them to the
    // error callback. Setting it under the lock keeps the loop thread from seeing it half-way.
    s->ready_ = true;
    s->session_->unlock();
    return s;
  }

  // Once the lock is taken no callback is running, and clearing them keeps the disconnect from
  // calling on_state. The lock must be released before the session goes, since stopping waits for
  // the loop thread. For the same reason a stream must not be destroyed from inside its own
  // callbacks.
  ~PulseInputStream() override {
    if (!session_) return;
    if (stream_) {
      session_->lock();
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_overflow_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_moved_callback(stream_.get(), nullptr, nullptr);
      stream_.reset();
      session_->unlock();
    }
    session_.reset();  // stops the loop thread; the callbacks go with this object afterwards
  }

  Result<void> start() override {
    struct Done {
      Session* session;
      // Stays 0 if the operation is cancelled before its callback runs, so start() then reports a
      // failure.
      int success = 0;
    } done{session_.get()};
    bool ran = session_->run([&] {
      // A cork value of 0 uncorks, which starts the flow of audio that open held back.
      return pa_stream_cork(
          stream_.get(), 0,
          [](pa_stream*, int success, void* d) {
            auto* x = static_cast<Done*>(d);
            x->success = success;
            x->session->signal();
          },
          &done);
    });
    if (!ran || done.success == 0) return pulse_error(pa_context_errno(session_->context()));
    return ok();
  }

 private:
  PulseInputStream(CaptureDataCallback on_data, CaptureErrorCallback on_error)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  static void on_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseInputStream*>(self_ptr);
    pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED && self->ready_) {
      // Here the error carries PulseAudio's own text, so that is passed on in place of the kind's
      // description.
      int err = pa_context_errno(pa_stream_get_context(s));
      self->report(CaptureError{kind_of(err), std::string(pa_strerror(err))});
    }
    self->session_->signal();
  }
  static void on_overflow(pa_stream*, void* self) {
    static_cast<PulseInputStream*>(self)->report(CaptureError{CaptureErrorKind::kXrun, std::nullopt});
  }
  static void on_moved(pa_stream*, void* self) {
    static_cast<PulseInputStream*>(self)->report(CaptureError{CaptureErrorKind::kRouteChanged, std::nullopt});
  }
  // Runs on the loop thread with the lock held, so a slow handler delays the audio as well.
  void report(const CaptureError& e) {
    if (on_error_) on_error_(e);
  }

  static void on_read(pa_stream* s, size_t, void* self_ptr) {
    auto* self = static_cast<PulseInputStream*>(self_ptr);
    const void* data = nullptr;
    size_t n_bytes = 0;
    // One call may find several fragments waiting, so they are read until none is left.
    while (pa_stream_readable_size(s) > 0) {
      // On an error the readable size is the largest size_t, which passes the loop test; the
      // failing peek then ends the loop.
      if (pa_stream_peek(s, &data, &n_bytes) < 0) return;
      // Zero bytes means an empty buffer, for which there is nothing to drop.
      if (n_bytes == 0) return;
      if (data != nullptr) self->deliver(data, n_bytes);
      // Moves on to the next fragment and ends the life of `data`, so it must follow deliver.
      // Without it the same fragment would be peeked again.
      pa_stream_drop(s);
    }
  }
  // The span counts single samples, not frames: 19200 bytes are 4800 floats or 9600 16-bit values.
  // A callback of the other type gives a null pointer and the audio is skipped.
  void deliver(const void* data, size_t n_bytes) {
    if (format_ == SampleFormat::kI16) {
      auto* f = std::get_if<std::function<void(std::span<const int16_t>)>>(&on_data_);
      if (f != nullptr) (*f)(std::span<const int16_t>(static_cast<const int16_t*>(data), n_bytes / 2));
    } else {
      auto* f = std::get_if<std::function<void(std::span<const float>)>>(&on_data_);
      if (f != nullptr) (*f)(std::span<const float>(static_cast<const float*>(data), n_bytes / 4));
    }
  }

  CaptureDataCallback on_data_;
  CaptureErrorCallback on_error_;
  SampleFormat format_ = SampleFormat::kF32;
  bool ready_ = false;  // written before the stream runs; read on the loop thread afterwards
  std::unique_ptr<Session> session_;
  StreamPtr stream_;
};

// Keeps nothing but the application name and opens a new session for each query or stream, so
// calls from several threads share no changing state.
class PulseCaptureLayer final : public CaptureLayer {
 public:
  explicit PulseCaptureLayer(std::string app_name) : app_name_(std::move(app_name)) {}

  std::string_view host_name() const override { return "pulse"; }

  Result<std::vector<CaptureDevice>> list_devices() override {
    VQ_TRY(auto session, Session::connect(app_name_));
    SourceQuery q{session.get(), {}, std::nullopt};
    if (!session->run([&] { return pa_context_get_source_info_list(session->context(), on_source, &q); }))
      return pulse_error(pa_context_errno(session->context()));
    return std::move(q.devices);
  }

  // Takes two requests on one session: the server names its default source, then that name is
  // looked up for the full record. A failure at either step gives none, without a reason.
  std::optional<CaptureDevice> default_input_device() override {
    auto session = Session::connect(app_name_);
    if (!session) return std::nullopt;
    Session* s = session->get();
    struct ServerQuery {
      Session* session;
      std::optional<std::string> source;
    } server{s, std::nullopt};
    bool ran = s->run([&] {
      return pa_context_get_server_info(
          s->context(),
          [](pa_context*, const pa_server_info* info, void* d) {
            auto* q = static_cast<ServerQuery*>(d);
            // The server's strings last just for this call, so the name is copied.
            if (info != nullptr && info->default_source_name != nullptr)
              q->source = info->default_source_name;
            q->session->signal();
          },
          &server);
    });
    if (!ran || !server.source) return std::nullopt;
    SourceQuery q{s, {}, std::nullopt};
    // The query also ends normally for a name that no longer exists, hence the extra test for an
    // empty list.
    if (!s->run([&] {
          return pa_context_get_source_info_by_name(s->context(), server.source->c_str(), on_source, &q);
        }) ||
        q.devices.empty())
      return std::nullopt;
    return q.devices.front();
  }

  // A device that cannot be looked up is reported as not available, whatever the cause. A 24-bit
  // stereo source at 48000 Hz gives 48000, 2 and kF32, which build_input_stream can use as it
  // stands.
  Result<StreamConfig> default_input_config(const CaptureDevice& device) override {
    VQ_TRY(auto session, Session::connect(app_name_));
    SourceQuery q{session.get(), {}, std::nullopt};
    if (!session->run([&] {
          return pa_context_get_source_info_by_name(session->context(), device.handle.c_str(), on_source, &q);
        }) ||
        !q.spec)
      return pulse_error(PA_ERR_NOENTITY);
    return StreamConfig{q.spec->rate, q.spec->channels, delivered_format(q.spec->format)};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const CaptureDevice& device,
                                                          const StreamConfig& config,
                                                          CaptureDataCallback on_data,
                                                          CaptureErrorCallback on_error) override {
    VQ_TRY(auto stream,
           PulseInputStream::open(app_name_, device, config, std::move(on_data), std::move(on_error)));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::string app_name_;
};

}  // namespace

// Makes no connection yet, so it works without a running server; the first query or stream meets
// that failure.
std::shared_ptr<CaptureLayer> make_pulse_capture_layer(std::string application_name) {
  return std::make_shared<PulseCaptureLayer>(std::move(application_name));
}

}  // namespace vq::platform
