/*
 * Turns command arguments into capture control calls and their outcomes into JSON. Each command
 * body runs inside guard_command under its own name, and a failed VQ_TRY ends the body early with
 * that error. Starting and switching build a fresh event sink per call; the commands meet the
 * capture thread through the shared AudioState, whose thread slot holds the running capture.
 */
#include "vq/core/audio_commands.h"

#include <fmt/format.h>

#include "vq/core/command_guard.h"

namespace vq {

namespace {

Result<std::optional<std::string>> read_device_id(const CommandArgs& args, std::string_view key) {
  return args.optional(key, json::read_string);
}

}  // namespace

CommandResult audio_devices(AudioState& state, const CommandArgs&) {
  return guard_command("audio_devices", [&]() -> CommandResult {
    std::optional<std::string> default_id;
    // A failed default query does not end the command: the list is still returned, with no entry
    // marked as default.
    if (auto d = state.layer->default_input_device(); d && d->own_id) default_id = d->own_id;
    VQ_TRY(auto devices, state.layer->list_devices());
    auto out = nlohmann::ordered_json::array();
    for (const auto& d : devices) {
      if (!d.supports_input || !d.own_id) continue;
      nlohmann::ordered_json entry;
      // find_capture_device splits this id at its first colon, so the own id may hold colons: host
      // "alsa" with own id "hw:0" gives "alsa:hw:0" and reads back as "hw:0".
      entry["id"] = fmt::format("{}:{}", state.layer->host_name(), *d.own_id);
      entry["name"] = audio_device_name(d);
      entry["isDefault"] = default_id.has_value() && *default_id == *d.own_id;
      out.push_back(std::move(entry));
    }
    return out;
  });
}

CommandResult audio_start(AudioState& state, EventSink& events, const FollowGateSender& follow_gate,
                          const CommandArgs& args) {
  return guard_command("audio_start", [&]() -> CommandResult {
    VQ_TRY(auto device_id, read_device_id(args, "deviceId"));
    VQ_TRY(auto info, start_audio(state, device_id, make_audio_event_sink(events, follow_gate)));
    return nlohmann::ordered_json(info);
  });
}

CommandResult audio_stop(AudioState& state, const CommandArgs&) {
  return guard_command("audio_stop", [&]() -> CommandResult {
    std::optional<AudioThread> running;
    {
      // The handle leaves the slot under the lock, but the join happens after the block has
      // released it, so other users of the slot need not wait for the thread to end.
      VQ_TRY(auto slot, state.thread_slot.lock());
      if (slot->has_value()) {
        running.emplace(std::move(**slot));
        slot->reset();
      }
    }
    if (running) VQ_TRY_VOID(stop_audio(std::move(*running)));
    return nlohmann::ordered_json(nullptr);
  });
}

CommandResult audio_switch(AudioState& state, EventSink& events, const FollowGateSender& follow_gate,
                           const CommandArgs& args) {
  return guard_command("audio_switch", [&]() -> CommandResult {
    VQ_TRY(auto device_id, read_device_id(args, "deviceId"));
    VQ_TRY(auto previous_id, read_device_id(args, "previousId"));
    VQ_TRY(auto result,
           switch_audio(state, device_id, previous_id, make_audio_event_sink(events, follow_gate)));
    nlohmann::ordered_json out;
    out["info"] = result.info;
    out["gapMs"] = json::f32_json(result.gap_ms);
    return out;
  });
}

CommandResult audio_set_voice(AudioState& state, const CommandArgs& args) {
  return guard_command("audio_set_voice", [&]() -> CommandResult {
    VQ_TRY(auto settings,
           args.required("settings", [](const json::Value& v) { return read_voice_settings(v); }));
    VQ_TRY(auto checked, check_voice_settings(settings));
    // Stored only once checked; a running capture thread takes the new settings up at its next
    // chunk, without a restart.
    state.live_settings->store(checked);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace vq
