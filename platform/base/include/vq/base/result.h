#pragma once
// Result<T>: a value or an Error, shaped like std::expected (not in g++ 12's C++20).
// Every fallible operation returns one; nothing is thrown across a command or thread boundary.
// Result<T, E> carries a component's own error value instead of an Error (the account requests
// branch on theirs); only Result<T, Error> accepts unexpected(...).

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vq {

// Broad classes of failure. The text the page sees is Error::message; the code lets native callers
// branch without comparing texts.
enum class ErrorCode {
  kFailed,        // anything without a more specific class
  kInvalidInput,  // the caller's arguments or a file's contents are malformed
  kNotFound,
  kUnavailable,  // a service, device or folder cannot be reached
  kIo,
  kPoisoned,  // a lock whose holder failed
  kBusy,
  kCancelled,
  kNetwork,
};

struct Error {
  ErrorCode code = ErrorCode::kFailed;
  std::string message;

  Error() = default;
  Error(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
  explicit Error(std::string m) : message(std::move(m)) {}
  bool operator==(const Error&) const = default;
};

// Wraps an Error so that `return unexpected(...)` reads like std::expected code.
struct Unexpected {
  Error error;
};
inline Unexpected unexpected(Error e) { return {std::move(e)}; }
inline Unexpected unexpected(std::string message) { return {Error(std::move(message))}; }
inline Unexpected unexpected(ErrorCode code, std::string message) {
  return {Error(code, std::move(message))};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Excludes Result itself: bool is constructible from a Result through its explicit operator bool,
  // which would otherwise turn a copy of a Result<bool> into a Result holding has_value().
  template <class U = T, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Result> &&
                                                  !std::is_same_v<std::remove_cvref_t<U>, Unexpected> &&
                                                  !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                                                  !std::is_same_v<std::remove_cvref_t<U>, E> &&
                                                  std::is_constructible_v<T, U&&>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Unexpected u) requires std::is_same_v<E, Error>
      : state_(std::in_place_index<1>, std::move(u.error)) {}
  Result(E e) : state_(std::in_place_index<1>, std::move(e)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Result() = default;
  Result(Unexpected u) requires std::is_same_v<E, Error> : error_(std::move(u.error)), failed_(true) {}
  Result(E e) : error_(std::move(e)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace vq

// Propagates a failure to the caller: VQ_TRY(auto x, f()); or VQ_TRY_VOID(g());
#define VQ_CONCAT_INNER(a, b) a##b
#define VQ_CONCAT(a, b) VQ_CONCAT_INNER(a, b)
#define VQ_TRY_VOID(expr)                                                            \
  do {                                                                               \
    auto vq_try_result_ = (expr);                                                    \
    if (!vq_try_result_) return ::vq::unexpected(std::move(vq_try_result_).error()); \
  } while (0)
#define VQ_TRY_IMPL(tmp, decl, expr)                         \
  auto tmp = (expr);                                         \
  if (!tmp) return ::vq::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define VQ_TRY(decl, expr) VQ_TRY_IMPL(VQ_CONCAT(vq_try_, __LINE__), decl, expr)
