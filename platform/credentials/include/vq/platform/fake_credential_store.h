#pragma once
// In-memory CredentialStore for tests: records every call and can be told to fail at call N, once or
// from then on, with "credential store unavailable". Locked, it answers a call that may not prompt
// as unavailable and counts a call that may as a prompt the user answered (it unlocks); cancelled,
// every call is unavailable.

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "vq/platform/credential_store.h"

namespace vq::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  struct Call {
    std::string op;  // "get", "set" or "remove"
    std::string name;
    UnlockPrompt prompt = UnlockPrompt::kNever;
  };

  Result<std::optional<std::string>> get(std::string_view name, UnlockPrompt prompt) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(get_hook_, nullptr);
    }
    // A store waiting on the user (an unlock prompt): the hook runs before the read is answered.
    if (hook) hook(name);
    std::lock_guard lock(mutex_);
    if (record_and_check_failure("get", name, prompt))
      return unexpected(ErrorCode::kUnavailable, std::string(kCredentialStoreUnavailable));
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view name, std::string_view secret, UnlockPrompt prompt) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      if (record_and_check_failure("set", name, prompt))
        return unexpected(ErrorCode::kUnavailable, std::string(kCredentialStoreUnavailable));
      if (refuse_writes_) return unexpected(ErrorCode::kIo, std::string(kCouldNotStoreCredential));
      hook = std::exchange(set_hook_, nullptr);
    }
    // A slow store: the hook runs inside the write, before the secret is kept.
    if (hook) hook(name);
    std::lock_guard lock(mutex_);
    entries_[std::string(name)] = std::string(secret);
    return ok();
  }
  Result<void> remove(std::string_view name, UnlockPrompt prompt) override {
    std::lock_guard lock(mutex_);
    if (record_and_check_failure("remove", name, prompt))
      return unexpected(ErrorCode::kUnavailable, std::string(kCredentialStoreUnavailable));
    entries_.erase(std::string(name));
    return ok();
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // As a keyring daemon that came back locked.
  void lock_store() {
    std::lock_guard lock(mutex_);
    locked_ = true;
  }
  bool locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }
  // The unlock prompts shown so far.
  size_t prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

  // Call number `n` (1-based, counted over all operations) fails; with `sticky` every later one too.
  void fail_at_call(size_t n, bool sticky = false) {
    std::lock_guard lock(mutex_);
    fail_at_ = n;
    sticky_ = sticky;
  }
  void fail_always() { fail_at_call(calls_.size() + 1, true); }
  void heal() { fail_at_call(0); }
  // A reachable store that refuses every write and keeps what it holds, as on a full disk.
  void refuse_writes(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = refuse;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Runs `hook` (once, on the calling thread) inside the next set, before its secret is kept.
  void on_next_set(std::function<void(std::string_view name)> hook) {
    std::lock_guard lock(mutex_);
    set_hook_ = std::move(hook);
  }
  // Runs `hook` (once, on the calling thread) inside the next get, before it is answered; the
  // answer follows the failure settings as they are when the hook returns.
  void on_next_get(std::function<void(std::string_view name)> hook) {
    std::lock_guard lock(mutex_);
    get_hook_ = std::move(hook);
  }
  void put_for_testing(std::string name, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[std::move(name)] = std::move(secret);
  }

 private:
  bool record_and_check_failure(const char* op, std::string_view name, UnlockPrompt prompt) {
    calls_.push_back({op, std::string(name), prompt});
    size_t n = calls_.size();
    if (cancelled_) return true;
    if (locked_) {
      if (prompt == UnlockPrompt::kNever) return true;
      ++prompts_;
      locked_ = false;
    }
    return fail_at_ != 0 && (n == fail_at_ || (sticky_ && n > fail_at_));
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;      // guarded by mutex_
  std::vector<Call> calls_;                         // guarded by mutex_
  size_t fail_at_ = 0;                              // guarded by mutex_
  bool sticky_ = false;                             // guarded by mutex_
  bool refuse_writes_ = false;                      // guarded by mutex_
  bool cancelled_ = false;                          // guarded by mutex_
  bool locked_ = false;                             // guarded by mutex_
  size_t prompts_ = 0;                              // guarded by mutex_
  std::function<void(std::string_view)> set_hook_;  // guarded by mutex_
  std::function<void(std::string_view)> get_hook_;  // guarded by mutex_
};

}  // namespace vq::platform
