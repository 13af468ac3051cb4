// Script documents: whatever the reader makes of a file, writing it and reading it again gives the
// same document, and the written text is the writer's fixed point.

#include "fuzz_check.h"
#include "vq/core/documents.h"
#include "vq/core/documents_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  // Documents are read only when they are valid UTF-8.
  if (!vq::is_valid_utf8(text)) return 0;
  const vq::Document first = vq::read_front_matter(text);
  vq::FrontMatter expected = first.front_matter.value_or(vq::FrontMatter{});
  const std::string written = vq::write_front_matter(expected, first.body);
  const vq::Document second = vq::read_front_matter(written);
  VQ_FUZZ_CHECK(second.front_matter.has_value());
  VQ_FUZZ_CHECK(second.body == first.body);
  // The writer puts version 1 in place of a missing or zero version.
  expected.version = expected.version && *expected.version >= 1 ? *expected.version : 1u;
  VQ_FUZZ_CHECK(*second.front_matter == expected);
  VQ_FUZZ_CHECK(vq::write_front_matter(*second.front_matter, second.body) == written);
  return 0;
}
