#pragma once
// Plugs the audio capture commands (devices, start, stop, switch, voice settings) into the
// application table. Called once on the main thread while the tables are built; the bodies then
// run on the command frame's threads.

#include <memory>

#include "vq/base/event_sink.h"
#include "vq/core/audio_relay.h"
#include "vq/core/capture_control.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// `audio` is the state registered as "AudioState" (audio_devices has no state argument and uses
// it directly); `events` must outlive every capture. `follow_gate` may be empty.
void wire_audio_commands(desktop::CommandTable& table, std::shared_ptr<vq::AudioState> audio,
                         EventSink& events, FollowGateSender follow_gate);

}  // namespace vq::app
