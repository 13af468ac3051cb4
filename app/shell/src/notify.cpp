/*
 * Shows the page's headline as a desktop notification under the product's name. The headline is
 * checked before the preference, so an invalid one fails even with toasts off.
 */
#include "vq/app_shell/notify.h"

#include "menu_text.h"
#include "vq/core/text_rules.h"
#include "vq/desktop/product.h"

namespace vq::app {

CommandResult notify_show(platform::DesktopNotifier& notifier, const NoticeToastPreference& notice_toast,
                          const CommandArgs& args) {
  VQ_TRY(std::string headline, args.required("headline", json::read_string));
  std::string_view trimmed = text::trim(headline);
  if (trimmed.empty() || !detail::is_plain_text(trimmed)) {
    return unexpected(ErrorCode::kInvalidInput, "invalid headline");
  }
  auto enabled = notice_toast();
  // An unreadable preference counts as off: the page gets null, not an error.
  if (!enabled || !*enabled) return nullptr;
  VQ_TRY_VOID(notifier.show(velmora_desktop::product().display_name, trimmed));
  return nullptr;
}

}  // namespace vq::app
