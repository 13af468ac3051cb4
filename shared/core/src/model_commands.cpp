/*
 * Carries out the model commands on the shared models state and turns the results into JSON.
 * Listing combines the catalog, the files on disk and the running downloads as they are at the
 * time of the call. The commands that act on one model first read its required "id" and answer
 * with JSON null on success; a failed step ends a command with its error.
 */
#include "vq/core/model_commands.h"

#include <system_error>

#include "vq/base/diag.h"
#include "vq/core/model_download.h"
#include "vq/core/strict_json.h"

namespace vq {

namespace {

Result<std::string> id_argument(const CommandArgs& args) { return args.required("id", json::read_string); }

}  // namespace

CommandResult ai_plan_command(ModelsState& state, const CommandArgs&) {
  return ai_plan_json(state.ai_plan());
}

CommandResult model_list(ModelsState& state, const CommandArgs&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& model : state.catalog()) {
    InstallStatus status = model_install_state(state.models_dir(), model);
    // An error here fails the whole list, not just this entry.
    VQ_TRY(bool downloading, state.downloading(model.id));
    nlohmann::ordered_json entry;
    entry["id"] = model.id;
    entry["language"] = json::json_or_null(model.language);
    entry["tier"] = std::string(model_tier_name(model.tier));
    entry["totalBytes"] = model.total_bytes();
    nlohmann::ordered_json status_json;
    status_json["state"] = std::string(install_state_name(status.state));
    // Sent only where it adds something: an installed model has all its totalBytes, and the other
    // states have none.
    if (status.state == InstallState::kPartial) status_json["bytes"] = status.bytes;
    entry["status"] = std::move(status_json);
    entry["downloading"] = downloading;
    entry["credit"] = model.credit;
    list.push_back(std::move(entry));
  }
  return list;
}

CommandResult model_download_command(ModelsState& state, EventSink& events, const CommandArgs& args) {
  VQ_TRY(std::string id, id_argument(args));
  VQ_TRY_VOID(model_download(state, events, id));
  return nlohmann::ordered_json(nullptr);
}

CommandResult model_cancel(ModelsState& state, const CommandArgs& args) {
  VQ_TRY(std::string id, id_argument(args));
  VQ_TRY_VOID(state.cancel_download(id));
  return nlohmann::ordered_json(nullptr);
}

CommandResult model_remove(ModelsState& state, const CommandArgs& args) {
  VQ_TRY(std::string id, id_argument(args));
  const CatalogModel* model = find_catalog_model(state.catalog(), id);
  if (model == nullptr) return model_error(ModelError::kUnknown);
  VQ_TRY(bool downloading, state.downloading(model->id));
  if (downloading) return model_error(ModelError::kBusy);
  // Also catches a holder that `downloading` does not report, such as another process. The lock
  // lives until the return, so no download can write into the folder while it is removed.
  auto lock = lock_model_dir(state.models_dir(), *model);
  if (!lock)
    return model_error(lock.error().code == ErrorCode::kBusy ? ModelError::kBusy : ModelError::kDisk);
  std::error_code ec;
  std::filesystem::remove_all(model_dir(state.models_dir(), *model), ec);
  // A folder that is already gone counts as removed, so repeating the command succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return model_error(ModelError::kDisk);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vq
