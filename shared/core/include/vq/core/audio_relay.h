#pragma once
// The audio event sink that the audio commands give to each capture: it relays gate changes,
// no-sound and level reports and stream failures to the windows, and gate changes to the running
// follow session. Safe from the capture thread and the capture layer's thread at once.

#include <functional>
#include <memory>

#include "vq/base/event_sink.h"
#include "vq/core/audio_events.h"

namespace vq {

// Passes a gate change to the running follow session without blocking; empty when there is no
// follow state to tell.
using FollowGateSender = std::function<void(bool speaking)>;

// `events` must outlive every capture. `diag` is true when VELMORA_QUILEX_DIAG is exactly "1",
// read now (each start or switch reads it again).
std::shared_ptr<AudioEventSink> make_audio_event_sink(EventSink& events, FollowGateSender follow_gate);
std::shared_ptr<AudioEventSink> make_audio_event_sink(EventSink& events, FollowGateSender follow_gate,
                                                      bool diag);

// The relay itself, one event: see make_audio_event_sink.
void relay_audio_event(EventSink& events, const FollowGateSender& follow_gate, bool diag,
                       const AudioEvent& event);

}  // namespace vq
