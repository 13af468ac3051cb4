// The stored text of a rehearsal's timing marks: accepted marks are written and read back
// unchanged.

#include "fuzz_check.h"
#include "vq/app_core/rehearsal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto marks = vq::app::parse_marks(vq::fuzz::text_of(data, size));
  if (!marks) return 0;
  auto again = vq::app::parse_marks(vq::app::marks_to_json(*marks));
  VQ_FUZZ_CHECK(again.has_value() && *again == *marks);
  return 0;
}
