#include "library_store_access.h"

#include "vq/app_core/script_ops.h"

namespace vq::app::detail {
namespace {

struct HeldStore {
  explicit HeldStore(std::shared_ptr<Library> library) : library(std::move(library)) {}
  std::shared_ptr<Library> library;
  LibraryStore* held = nullptr;  // guarded by the library's store lock
};

// Clears the lent store however the step ends, before the store lock is released.
class Lend {
 public:
  Lend(HeldStore& scope, LibraryStore& store) : scope_(scope) { scope_.held = &store; }
  ~Lend() { scope_.held = nullptr; }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  HeldStore& scope_;
};

}  // namespace

LibraryStoreAccess library_store_access(std::shared_ptr<Library> library) {
  auto scope = std::make_shared<HeldStore>(std::move(library));
  LibraryStoreAccess out;
  out.access.current_user = [scope]() -> std::optional<std::string> {
    return *scope->library->user().lock_even_if_poisoned();
  };
  out.access.with_connection = [scope](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
    auto store = scope->library->store().lock();
    if (!store) return std::move(store).error();
    Lend lend(*scope, **store);
    // A throwing step leaves the handle's scope by the exception, which poisons the lock.
    return step((*store)->conn());
  };
  out.access.set_user = [scope](const std::optional<std::string>& reported) {
    auto user = scope->library->user().lock_even_if_poisoned();
    return replace_user(*user, reported);
  };
  out.load_script_text = [scope](sqlite3* db, int64_t script_id) -> Result<std::string> {
    // Called outside with_connection (or with another connection) it has no folder to read from.
    if (scope->held == nullptr || scope->held->conn() != db)
      return unexpected(ErrorCode::kUnavailable, "script store not held");
    VQ_TRY(LoadedScript script, load_script(*scope->held, script_id));
    return std::move(script.body);
  };
  out.hold_script_id = [scope](sqlite3* db, int64_t script_id) -> ScriptIdHold {
    if (scope->held == nullptr || scope->held->conn() != db || !scope->held->held_script_ids) return {};
    return scope->held->held_script_ids->hold(script_id);
  };
  return out;
}

}  // namespace vq::app::detail
