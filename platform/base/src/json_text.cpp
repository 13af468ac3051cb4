/*
 * Serialises both JSON flavours alike: indent -1 keeps everything on one line, and false leaves
 * non-ASCII characters unescaped.
 */
#include "vq/base/json_text.h"

namespace vq {

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vq
