// The account service's "current_notices" reply and the notice link rule: an accepted list keeps
// being accepted once written in the page's form.

#include "fuzz_check.h"
#include "vq/desktop/notices/notices.h"

namespace {
constexpr std::string_view kDomain = "velmora.app";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  (void)vq::desktop::notice_link_passes(text, kDomain);
  auto reply = vq::json::parse(text);
  if (!reply) return 0;
  auto accepted = vq::desktop::accept_notices(*reply, kDomain);
  if (!accepted) return 0;
  const std::string page_form = vq::desktop::notices_json(*accepted).dump();
  VQ_FUZZ_CHECK(vq::json::parse(page_form).has_value());
  for (const auto& notice : *accepted) {
    if (notice.link) VQ_FUZZ_CHECK(vq::desktop::notice_link_passes(*notice.link, kDomain));
  }
  return 0;
}
