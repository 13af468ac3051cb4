#pragma once
// Command bodies over a registered state, shared by the wiring files. The table's arms already
// checked that their states are registered, so a lookup fails only for a state of the wrong type;
// it still answers "state not managed: {name}" instead of reaching a null state. Built on the main
// thread while the tables are made; the bodies run on the command frame's threads.

#include <string>
#include <string_view>
#include <utility>

#include "vq/app_shell/app_states.h"
#include "vq/desktop/account/account_state.h"
#include "vq/desktop/command_frame.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::app {

template <class S>
CommandResult missing_state(desktop::StateKey<S> key) {
  return Error("state not managed: " + std::string(key.name));
}

// `body(S&, const desktop::CommandCall&)` over the state registered under `key`.
template <class S, class F>
desktop::CommandBody with_state(desktop::StateKey<S> key, F body) {
  return [key, body = std::move(body)](const desktop::CommandCall& call) -> CommandResult {
    auto state = call.state(key);
    if (!state) return missing_state(key);
    return body(*state, call);
  };
}

// `body(S&, const CommandArgs&)` over the state registered under `key`, for bodies that need only the
// call's arguments.
template <class S, class F>
desktop::CommandBody with_state_args(desktop::StateKey<S> key, F body) {
  return with_state(key, [body = std::move(body)](S& state, const desktop::CommandCall& call) {
    return body(state, call.args());
  });
}

// `body(PrivacyState&, AccountState&, const CommandArgs&)`: the privacy commands need both states.
template <class F>
desktop::CommandBody with_privacy(F body) {
  return with_state(states::kPrivacy,
                    [body = std::move(body)](privacy::PrivacyState& privacy,
                                             const desktop::CommandCall& call) -> CommandResult {
                      auto account = call.state(states::kAccount);
                      if (!account) return missing_state(states::kAccount);
                      return body(privacy, *account, call.args());
                    });
}

}  // namespace vq::app
