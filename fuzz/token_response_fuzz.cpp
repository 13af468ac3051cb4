// Token replies of the account service's authentication interface.

#include "fuzz_check.h"
#include "vq/desktop/account/account_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = vq::fuzz::text_of(data, size);
  auto parsed = vq::account::parse_token_response(body);
  if (!parsed) VQ_FUZZ_CHECK(!parsed.error().message.empty());
  vq::HttpResponse reply;
  // With the status fixed at 200 the body alone varies, so the reply reader must accept exactly
  // those bodies that the parser accepts.
  reply.status = 200;
  reply.body = std::string(body);
  auto read = vq::account::read_token_response(reply);
  VQ_FUZZ_CHECK(read.has_value() == parsed.has_value());
  return 0;
}
