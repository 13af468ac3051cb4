#pragma once
// Shared pieces of the record readers of profile_settings, profile_data and prefs.

#include <span>
#include <string_view>
#include <utility>

#include "vq/app_core/profile_settings.h"

namespace vq::app::detail {

// The index of an enumeration word. The command form also takes a one-key object with a null
// value; the stored form takes the plain word only.
Result<size_t> read_enum_index(const json::Value& v, std::span<const std::string_view> words,
                               RecordForm form);

template <class E>
Result<E> read_enum(const json::Value& v, std::span<const std::string_view> words, RecordForm form) {
  VQ_TRY(size_t i, read_enum_index(v, words, form));
  return static_cast<E>(i);
}

}  // namespace vq::app::detail
