// The release manifest from the update host, and the semantic versions it offers.

#include "fuzz_check.h"
#include "vq/desktop/update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  auto release = vq::update::read_release_manifest(text, "0.1.0");
  if (release && *release) {
    auto offered = vq::update::parse_semver((*release)->version);
    VQ_FUZZ_CHECK(offered.has_value());
    VQ_FUZZ_CHECK(vq::update::compare_semver(*offered, *vq::update::parse_semver("0.1.0")) > 0);
  }
  if (auto version = vq::update::parse_semver(text))
    VQ_FUZZ_CHECK(vq::update::compare_semver(*version, *version) == 0);
  return 0;
}
