/*
 * Binds the model commands to the registered ModelsState, passing each body the state and the
 * call's arguments. Only model_download also takes the event sink; it is captured by reference, so
 * `events` must outlive the table.
 */
#include "vq/app_shell/models_wiring.h"

#include "state_body.h"
#include "vq/core/model_commands.h"
#include "vq/core/models_state.h"

namespace vq::app {

void wire_models_commands(desktop::CommandTable& table, EventSink& events) {
  auto with_models = [](auto body) { return with_state_args(states::kModels, std::move(body)); };
  table.set_body("ai_plan", with_models(ai_plan_command));
  table.set_body("model_list", with_models(model_list));
  table.set_body("model_cancel", with_models(model_cancel));
  table.set_body("model_remove", with_models(model_remove));
  table.set_body("model_download", with_models([&events](ModelsState& models, const CommandArgs& args) {
                   return model_download_command(models, events, args);
                 }));
}

}  // namespace vq::app
