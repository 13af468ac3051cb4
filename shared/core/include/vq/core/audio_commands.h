#pragma once
// The audio commands' bodies, ready for the application command router: each reads its arguments
// through CommandArgs and answers JSON or one failure text. They run on a command thread;
// audio_start and audio_switch block it until the capture reports (at most the start timeout).

#include <cstdint>

#include "vq/base/event_sink.h"
#include "vq/core/audio_relay.h"
#include "vq/core/capture_control.h"
#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"
#include "vq/core/voice_settings.h"

namespace vq {

// [{id, name, isDefault}] of every input device, or the layer's listing failure.
CommandResult audio_devices(AudioState& state, const CommandArgs& args);
// deviceId: text or null. The started capture's "{name}: {rate} Hz, {channels} ch".
CommandResult audio_start(AudioState& state, EventSink& events, const FollowGateSender& follow_gate,
                          const CommandArgs& args);
// null, or "audio thread panicked".
CommandResult audio_stop(AudioState& state, const CommandArgs& args);
// deviceId, previousId: text or null. {info, gapMs}.
CommandResult audio_switch(AudioState& state, EventSink& events, const FollowGateSender& follow_gate,
                           const CommandArgs& args);
// settings: VoiceSettings. Stores them into the live settings; null.
CommandResult audio_set_voice(AudioState& state, const CommandArgs& args);

}  // namespace vq
