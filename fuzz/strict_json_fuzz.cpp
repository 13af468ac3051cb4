// The strict JSON reader: any text either fails with an error or gives a tree that nlohmann can
// write and the reader reads back to the same tree (numbers beyond double range aside).

#include <cmath>

#include "fuzz_check.h"
#include "vq/core/strict_json.h"

namespace {

bool all_finite(const vq::json::Value& v) {
  if (v.kind() == vq::json::Kind::kFloat) return std::isfinite(v.float_value());
  for (const auto& item : v.items())
    if (!all_finite(item)) return false;
  for (const auto& [key, member] : v.members())
    if (!all_finite(member)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = vq::json::parse(vq::fuzz::text_of(data, size));
  if (!parsed) {
    VQ_FUZZ_CHECK(!parsed.error().message.empty());
    return 0;
  }
  (void)vq::json::describe(*parsed);
  const nlohmann::ordered_json tree = vq::json::to_nlohmann(*parsed);
  const std::string written = tree.dump();
  auto again = vq::json::parse(written);
  VQ_FUZZ_CHECK(again.has_value());
  if (all_finite(*parsed)) VQ_FUZZ_CHECK(vq::json::to_nlohmann(*again) == tree);
  VQ_FUZZ_CHECK(vq::json::to_nlohmann(vq::json::from_nlohmann(tree)) == tree);
  return 0;
}
