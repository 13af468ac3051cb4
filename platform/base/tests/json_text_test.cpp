/*
 * Pins compact_json's exact output: no whitespace, insertion order kept, ill-formed UTF-8
 * replaced.
 */
#include "vq/base/json_text.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(JsonText, CompactAndIllFormedStringsReplaced) {
  // The literal is split because \xffa would parse as one hex escape.
  nlohmann::ordered_json record = {{"z",
                                    "\xff"
                                    "a"},
                                   {"a", {1, nullptr, true}}};
  EXPECT_EQ(compact_json(record),
            "{\"z\":\"\xEF\xBF\xBD"
            "a\",\"a\":[1,null,true]}");
  // A UTF-8-encoded surrogate is ill-formed; its three bytes become three U+FFFD.
  EXPECT_EQ(compact_json(nlohmann::json("caf\xC3\xA9\xED\xA0\x80")),
            "\"caf\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vq
