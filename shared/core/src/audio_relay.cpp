/*
 * Fans each audio event out to the application's windows and, for gate changes, to the follow
 * gate. A sink made here forwards what it accepts to relay_audio_event, which chooses the
 * deliveries by the variant's type and makes them one after another on the calling thread. Each
 * delivery is guarded by itself, so one that throws does not keep the others from running.
 */
#include "vq/core/audio_relay.h"

#include <cmath>
#include <cstdlib>

#include "vq/base/diag.h"
#include "vq/core/events.h"

namespace vq {
namespace {

// A window that cannot be reached must not stop the next delivery.
template <class F>
void ignore_failure(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

class RelaySink final : public AudioEventSink {
 public:
  RelaySink(EventSink& events, FollowGateSender follow_gate, bool diag)
      : events_(events), follow_gate_(std::move(follow_gate)), diag_(diag) {}
  void accept(const AudioEvent& event) override { relay_audio_event(events_, follow_gate_, diag_, event); }

 private:
  // Kept by reference: the EventSink must outlive this sink, which a capture thread may share.
  EventSink& events_;
  FollowGateSender follow_gate_;
  bool diag_;
};

}  // namespace

std::shared_ptr<AudioEventSink> make_audio_event_sink(EventSink& events, FollowGateSender follow_gate) {
  // The verbosity is read once, when the sink is made; a later change does not reach an existing
  // sink.
  return make_audio_event_sink(events, std::move(follow_gate), diag::verbose());
}

std::shared_ptr<AudioEventSink> make_audio_event_sink(EventSink& events, FollowGateSender follow_gate,
                                                      bool diag) {
  return std::make_shared<RelaySink>(events, std::move(follow_gate), diag);
}

void relay_audio_event(EventSink& events, const FollowGateSender& follow_gate, bool diag,
                       const AudioEvent& event) {
  if (const auto* gate = std::get_if<GateEvent>(&event)) {
    ignore_failure([&] { (void)events::emit<events::kSpeechGate>(events, gate->speaking); });
    // An empty follow gate is allowed and skipped. A set one is called between the two window
    // events.
    if (follow_gate) ignore_failure([&] { follow_gate(gate->speaking); });
    ignore_failure([&] { (void)events::emit<events::kAudioGate>(events, gate->speaking); });
    if (diag) diag::log("audio", "gate speaking={} at_sample={}", gate->speaking, gate->position);
  } else if (const auto* no_sound = std::get_if<NoSoundEvent>(&event)) {
    ignore_failure([&] { (void)events::emit<events::kAudioNoSoundToMain>(events, no_sound->no_sound); });
    ignore_failure([&] { (void)events::emit<events::kAudioNoSoundToReader>(events, no_sound->no_sound); });
  } else if (const auto* level = std::get_if<LevelEvent>(&event)) {
    ignore_failure([&] {
      (void)events::emit<events::kAudioLevel>(events, level->dbfs, level->speaking, level->dropped);
    });
  } else {
    // Whatever is not matched above counts as a failed capture, so a new event type needs its own
    // branch before this one.
    ignore_failure([&] { (void)events::emit<events::kAudioFailedToMain>(events); });
    ignore_failure([&] { (void)events::emit<events::kAudioFailedToReader>(events); });
  }
}

}  // namespace vq
