/*
 * Binds the audio commands of the page to the core's audio functions. Starting and switching also
 * get the event sink and the follow gate, while the rest need only the state and arguments. The
 * sink is held by reference and must outlive the table.
 */
#include "vq/app_shell/audio_wiring.h"

#include <string>

#include "state_body.h"
#include "vq/core/audio_commands.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

template <class F>
desktop::CommandBody with_audio(F body) {
  return with_state_args(states::kAudio, std::move(body));
}

}  // namespace

void wire_audio_commands(desktop::CommandTable& table, std::shared_ptr<vq::AudioState> audio,
                         EventSink& events, FollowGateSender follow_gate) {
  // Uses the audio state captured here, not the one looked up under states::kAudio as the other
  // commands do.
  table.set_body("audio_devices",
                 [audio](const CommandCall& call) { return vq::audio_devices(*audio, call.args()); });
  table.set_body("audio_start", with_audio([&events, follow_gate](vq::AudioState& s, const CommandArgs& a) {
                   return vq::audio_start(s, events, follow_gate, a);
                 }));
  table.set_body("audio_stop", with_audio(vq::audio_stop));
  table.set_body("audio_switch", with_audio([&events, follow_gate](vq::AudioState& s, const CommandArgs& a) {
                   return vq::audio_switch(s, events, follow_gate, a);
                 }));
  table.set_body("audio_set_voice", with_audio(vq::audio_set_voice));
}

}  // namespace vq::app
