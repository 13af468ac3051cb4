#pragma once
// Script ids that running readings will still name. The scripts table hands a new script the id
// past the highest in use and past every id a stored rehearsal names; a reading that matched a
// script stores its rehearsal only when it ends, so a script deleted while the reading runs must
// not lend its id to one created meanwhile, or the rehearsal would show under that script. A hold
// keeps its id from new scripts until it is dropped, after the reading's last store; from then the
// stored rehearsal keeps the id taken, as the rehearsals of every deleted script do.
// Any thread. The lock is a leaf: the index reads it inside the library's store lock, a hold is
// taken there too and may be dropped anywhere.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace vq::app {

class ScriptIdHolds;

// One held id; empty when default-made. Move-only; dropping it gives the id back.
class ScriptIdHold {
 public:
  ScriptIdHold() = default;
  ScriptIdHold(ScriptIdHold&& other) noexcept = default;
  ScriptIdHold& operator=(ScriptIdHold&& other) noexcept;
  ScriptIdHold(const ScriptIdHold&) = delete;
  ScriptIdHold& operator=(const ScriptIdHold&) = delete;
  ~ScriptIdHold();

  bool held() const { return holds_ != nullptr; }

 private:
  friend class ScriptIdHolds;
  ScriptIdHold(std::shared_ptr<ScriptIdHolds> holds, int64_t id) : holds_(std::move(holds)), id_(id) {}
  void release();

  std::shared_ptr<ScriptIdHolds> holds_;
  int64_t id_ = 0;
};

class ScriptIdHolds : public std::enable_shared_from_this<ScriptIdHolds> {
 public:
  // Keeps `id` from new scripts until the hold is dropped. Only for holds made with make_shared.
  ScriptIdHold hold(int64_t id);
  // The highest id held, 0 when none.
  int64_t highest() const;

 private:
  friend class ScriptIdHold;
  void release(int64_t id);

  mutable std::mutex mutex_;
  std::multiset<int64_t> held_;  // guarded by mutex_
};

}  // namespace vq::app
