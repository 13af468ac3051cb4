// Messages the page posts to the shell: the call parser, the fallback that finds the call id of an
// unreadable message, and the string literal every reply is written with.

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "page_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vq::platform::detail;
  const std::string_view message = vq::fuzz::text_of(data, size);
  auto call = parse_page_call(message);
  if (call) {
    VQ_FUZZ_CHECK(nlohmann::json::accept(call->payload));
  } else {
    VQ_FUZZ_CHECK(!call.error().message.empty());
  }
  (void)leading_call_id(message);
  // A reply carries any text, even invalid UTF-8, as a valid JSON string.
  VQ_FUZZ_CHECK(nlohmann::json::accept(js_string_literal(message)));
  (void)reply_script(call ? call->id : 0, false, message);
  return 0;
}
