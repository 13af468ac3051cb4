// The account service's "account_state" reply: a record it accepts is written in the record's JSON
// form and read back unchanged.

#include "fuzz_check.h"
#include "vq/core/account/account_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  (void)vq::account::read_account_record(text);
  auto value = vq::json::parse(text);
  if (!value) return 0;
  auto record = vq::account::parse_account_record(*value);
  if (!record) return 0;
  auto written = vq::json::parse(vq::account::account_record_json(*record).dump());
  VQ_FUZZ_CHECK(written.has_value());
  auto again = vq::account::parse_account_record(*written);
  VQ_FUZZ_CHECK(again.has_value() && *again == *record);
  return 0;
}
