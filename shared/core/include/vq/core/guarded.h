#pragma once
// Guarded<T>: a value behind a mutex whose lock is poisoned when a holder's scope is left by an
// exception, so later callers learn that the state may be half-changed instead of using it.
// lock() may be called from any thread; a Locked handle belongs to the thread that took it.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "vq/base/result.h"

namespace vq {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() { return Error(ErrorCode::kPoisoned, std::string(kPoisonedLock)); }

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // For waiting on a condition variable while holding the state.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Guarded;
    Locked(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock; fails with "poisoned lock: another task failed inside" once poisoned.
  Result<Locked> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return poisoned_lock_error();
    return Locked(this, std::move(l));
  }

  // Waits for the lock and hands it out even when poisoned, for the readers that use a state as it
  // is (the account status, the window and exit handlers).
  Locked lock_even_if_poisoned() { return Locked(this, std::unique_lock<std::mutex>(mutex_)); }

  // Takes the lock only when it is free at once and not poisoned.
  std::optional<Locked> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock() || poisoned_) return std::nullopt;
    return Locked(this, std::move(l));
  }

  // Runs `f(T&)` under the lock and returns its result; an exception from `f` poisons the lock
  // and is reported as the poisoned-lock failure instead of escaping.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    auto locked = lock();
    if (!locked) return std::move(locked).error();
    try {
      if constexpr (std::is_void_v<R>) {
        f(**locked);
        return ok();
      } else {
        return f(**locked);
      }
    } catch (...) {
      poisoned_ = true;
      return poisoned_lock_error();
    }
  }

  // Never waits, also while a holder has the lock.
  bool poisoned() const { return poisoned_.load(); }
  void poison_for_testing() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  T value_;  // guarded by mutex_
  // Set under mutex_, read also without it (poisoned()).
  std::atomic<bool> poisoned_{false};
};

}  // namespace vq
