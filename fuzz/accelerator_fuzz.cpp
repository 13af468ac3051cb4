// Accelerator texts from the page: the parser either refuses with a reason or gives a normalised
// text that parses to itself; a profile's record with that text is checked for clashes.

#include "fuzz_check.h"
#include "vq/app_core/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  auto parsed = vq::app::parse_accelerator(text);
  if (parsed) {
    auto again = vq::app::parse_accelerator(*parsed);
    VQ_FUZZ_CHECK(again.has_value() && *again == *parsed);
  } else {
    VQ_FUZZ_CHECK(!parsed.error().message.empty());
  }
  vq::app::Shortcuts shortcuts = vq::app::default_shortcuts();
  shortcuts.keys[size % vq::app::kShortcutActionCount] = std::string(text);
  auto checked = vq::app::validate_shortcuts(shortcuts);
  VQ_FUZZ_CHECK(checked.has_value() || !checked.error().message.empty());
  return 0;
}
