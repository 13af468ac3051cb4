/*
 * Turns a model id into a speech recognizer in two stages. The finder checks the catalog and the
 * installation at once, so a bad id fails before anything is loaded. The opener it returns loads
 * the shared library and builds the engine only when called, then wraps it as a SpeechRecognizer.
 * Both closures hold `models` by reference, so it must outlive them.
 */
#include "vq/app_shell/follow_models.h"

#include "vq/core/asr_recognizer.h"
#include "vq/core/model_catalog.h"

namespace vq::app {
namespace {

class OfflineSpeechRecognizer final : public SpeechRecognizer {
 public:
  explicit OfflineSpeechRecognizer(std::unique_ptr<Recognizer> engine) : engine_(std::move(engine)) {}
  std::optional<std::string> transcribe(std::span<const float> samples) override {
    return engine_->transcribe(samples);
  }

 private:
  std::unique_ptr<Recognizer> engine_;
};

}  // namespace

FollowModelFinder make_follow_model_finder(ModelsState& models) {
  return [&models](std::string_view model_id) -> Result<RecognizerOpener> {
    const CatalogModel* model = find_catalog_model(models.catalog(), model_id);
    // An assistant model is in the same catalog but gets the same kNotFound as an unknown id.
    if (model == nullptr || model->tier == ModelTier::kAssistant) {
      return unexpected(ErrorCode::kNotFound, "not a speech model");
    }
    if (model_install_state(models.models_dir(), *model).state != InstallState::kInstalled) {
      return unexpected(ErrorCode::kNotFound, "model not installed");
    }
    // The opener may run long after this call, so it captures a copy of the entry, not the catalog
    // pointer.
    CatalogModel chosen = *model;
    return RecognizerOpener([&models, chosen]() -> Result<std::unique_ptr<SpeechRecognizer>> {
      VQ_TRY(auto library, shared_sherpa_library());
      VQ_TRY(auto engine,
             create_verified_recognizer(library, models.verify_cache(), models.models_dir(), chosen));
      return std::unique_ptr<SpeechRecognizer>(std::make_unique<OfflineSpeechRecognizer>(std::move(engine)));
    });
  };
}

}  // namespace vq::app
