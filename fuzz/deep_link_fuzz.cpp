// Deep links handed to the program by the desktop: the start-argument reader and the sign-in
// callback's form check.

#include "fuzz_check.h"
#include "vq/desktop/account/account_signin.h"
#include "vq/platform/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string link(vq::fuzz::text_of(data, size));
  auto found = vq::platform::deep_link_from_args({"velmora-quilex", link}, {"velmora-quilex"});
  if (found) VQ_FUZZ_CHECK(*found == link);
  auto checked = vq::account::parse_callback_link(link, "velmora-quilex");
  if (const auto* params = std::get_if<vq::account::CallbackParams>(&checked)) {
    VQ_FUZZ_CHECK(link.size() <= vq::account::kMaxDeepLinkBytes);
    VQ_FUZZ_CHECK(!params->code.empty() && !params->state.empty());
  } else {
    VQ_FUZZ_CHECK(
        !vq::account::callback_rejection_name(std::get<vq::account::CallbackRejection>(checked)).empty());
  }
  return 0;
}
