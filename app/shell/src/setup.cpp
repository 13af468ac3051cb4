#include "vq/app_shell/setup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "vq/app_core/database.h"
#include "vq/app_core/library_startup.h"
#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/core/files.h"
#include "vq/core/model_catalog.h"
#include "vq/core/models_state.h"
#include "vq/core/strict_json.h"
#include "vq/core/web_url.h"
#include "vq/desktop/crash_log.h"
#include "vq/desktop/init.h"
#include "vq/desktop/privacy/consents_sync.h"
#include "vq/desktop/privacy/privacy_state.h"
#include "vq/desktop/startup_status.h"
#include "vq/platform/autostart.h"
#include "vq/platform/deep_links.h"
#include "vq/platform/known_folders.h"

namespace vq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccountCacheFile = "account-cache.json";

void trace_step(std::vector<std::string>* trace, std::string_view name) {
  if (trace) trace->emplace_back(name);
}

}  // namespace

std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : value->items()) {
    if (!item.is_string()) return std::nullopt;
    auto url = reserialize_absolute_url(item.string_value());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

namespace {

// What the steps before the database opening found, for the steps after it.
struct SetupPlaces {
  std::string configured_identifier;
  fs::path roaming;
  fs::path local;
  fs::path data_dir;
  fs::path models_dir;
  fs::path database_path;
  std::shared_ptr<platform::CredentialStore> credentials;
};

// Steps 1-6, and the path the opening of step 7 works on.
Result<SetupPlaces> setup_until_opening(const SetupServices& s, std::vector<std::string>* trace) {
  const auto& config = velmora_desktop::config();
  SetupPlaces p;
  p.configured_identifier = config.identifier;

  // 1-2. Folders.
  trace_step(trace, "folders");
  VQ_TRY(p.roaming, s.roaming_dir());
  const fs::path legacy_dir = p.roaming / p.configured_identifier;
  const std::string folder_name = app_folder_name(p.configured_identifier, config.identifier);
  VQ_TRY(p.local, s.local_dir());
  const fs::path new_data_dir = data_folder_in(p.local);
  p.models_dir = p.local / folder_name / "Common" / "models";

  // 3. Older data.
  trace_step(trace, "move legacy data");
  p.data_dir = move_legacy_data(legacy_dir, new_data_dir, p.models_dir,
                                s.model_folders ? s.model_folders() : std::vector<ModelFolder>{});

  // 4. The data folder, private to the user.
  trace_step(trace, "create data folder");
  {
    std::error_code ec;
    fs::create_directories(p.data_dir, ec);
    if (ec) return Error(ErrorCode::kIo, os_error_text(ec.value()));
    ::chmod(p.data_dir.c_str(), 0700);
  }
  // Writes of the folder's own files that a kill interrupted leave their temporaries behind.
  const size_t removed = remove_saving_leftovers(p.data_dir, [](std::string_view target) {
    return target == kDocumentsSettingsFile || target == kDocumentsMoveFile || target == kAccountCacheFile;
  });
  if (removed > 0) diag::log("startup", "{} unfinished save(s) removed", removed);

  // 5. Crash log.
  trace_step(trace, "crash log");
  if (s.install_crash_log) s.install_crash_log(p.data_dir);

  // 6. Credential store.
  trace_step(trace, "credential store");
  p.credentials = s.make_credential_store();

  // 7. Local store: the opening itself is the caller's, it may wait on the credential store.
  trace_step(trace, "open database");
  p.database_path = p.data_dir / "velmora.sqlite";
  return p;
}

// The opening of step 7, with nothing thrown out of it.
StoreOpening open_store(const SetupServices& s, const SetupPlaces& p) {
  try {
    return s.open_library_database(p.database_path, *p.credentials);
  } catch (...) {
    StoreOpening failed;
    failed.failure = "database error (0)";
    return failed;
  }
}

// What the opening thread leaves for the loop: the problem and the store of step 7, the documents
// of step 9 with database-held scripts already moved into files.
struct PreparedLibrary {
  std::optional<std::string> problem;
  std::shared_ptr<DocumentsState> documents;
  LibraryStore store;
};

// Steps 7 (what the opening gave) and 9, which touch only files and the database: they run on the
// opening's thread. A set `stop` ends the move of scripts into files between files.
Result<PreparedLibrary> prepare_library(const SetupServices& s, const SetupPlaces& p, StoreOpening opening,
                                        const std::atomic<bool>* stop) {
  const auto& config = velmora_desktop::config();
  PreparedLibrary out;
  std::optional<std::string>& problem = out.problem;
  SqlitePtr connection;
  switch (opening.kind) {
    case OpeningKind::kEncrypted:
      connection = std::move(opening.connection);
      break;
    case OpeningKind::kFailed: {
      // An opening that chose its problem code has written the line already.
      if (opening.problem) {
        problem = opening.problem;
      } else {
        problem = std::string(startup_problem_code(opening.failure));
        diag::log("startup", "local data not opened: {}", *problem);
      }
      if (opening.connection) {
        connection = std::move(opening.connection);
        break;
      }
      sqlite3* raw = nullptr;
      const int rc = sqlite3_open(":memory:", &raw);
      connection.reset(raw);
      if (rc != SQLITE_OK) return Error(ErrorCode::kIo, "database error (" + std::to_string(rc & 0xff) + ")");
      VQ_TRY_VOID(s.migrate_database(connection.get()));
      break;
    }
  }

  // 9. Documents: the settings, the folder in use, and scripts still held in the database.
  VQ_TRY(const fs::path profile, s.profile_dir());
  const fs::path default_documents =
      profile / app_folder_name(p.configured_identifier, config.identifier) / config.short_name;
  std::optional<fs::path> exe_dir;
  if (auto exe = s.executable_path ? s.executable_path() : std::nullopt; exe && exe->has_parent_path()) {
    exe_dir = exe->parent_path();
  }
  out.documents =
      DocumentsState::load(p.data_dir, default_documents,
                           documents_not_allowed_roots(p.local, p.roaming, p.configured_identifier, exe_dir));
  out.store.db = std::move(connection);
  out.store.trash = s.trash;
  if (prepare_documents_for_startup(*out.documents, out.store, stop) && !problem) {
    problem = std::string(kProblemDataLocked);
    diag::log("startup", "local data not opened: {}", *problem);
  }
  return out;
}

// Steps 8 and 10 to 17, on the loop.
Result<void> setup_after_opening(desktop::StateRegistry& states, const SetupServices& s, const SetupPlaces& p,
                                 PreparedLibrary prepared, std::vector<std::string>* trace) {
  const fs::path& data_dir = p.data_dir;
  const fs::path& models_dir = p.models_dir;
  const fs::path& database_path = p.database_path;
  const std::shared_ptr<platform::CredentialStore>& credentials = p.credentials;

  // 8.
  trace_step(trace, "StartupState");
  auto startup = std::make_shared<desktop::StartupState>();
  startup->database_path = database_path;
  startup->problem = prepared.problem;
  states.manage(states::kStartup, std::move(startup));

  // 9 ran on the opening's thread.
  trace_step(trace, "documents");
  std::shared_ptr<DocumentsState> documents = std::move(prepared.documents);
  LibraryStore store = std::move(prepared.store);

  // 10.
  trace_step(trace, "DocumentsState and Library");
  states.manage(states::kDocuments, documents);
  auto library = std::make_shared<Library>(std::move(store));
  states.manage(states::kLibrary, library);
  if (s.library_registered) s.library_registered(*library);

  // 11-13. The owners' states, each with its own client.
  trace_step(trace, "PrivacyState");
  if (!s.events || !s.clock || !s.workers || !s.make_account_http_client)
    return Error("account services not provided");
  VQ_TRY(std::unique_ptr<privacy::PrivacyState> made_privacy, privacy::make_privacy_state(data_dir));
  std::shared_ptr<privacy::PrivacyState> privacy = std::move(made_privacy);
  states.manage(states::kPrivacy, privacy);
  trace_step(trace, "AccountState");
  account::AccountHooks hooks;
  hooks.user_changed = s.account_user_changed;
  hooks.reading_active = s.reading_active;
  hooks.consents_sync =
      privacy::consents_sync_hook(*privacy, s.consents ? *s.consents : *s.workers, *s.workers);
  VQ_TRY(std::unique_ptr<account::AccountState> made_account,
         account::AccountState::create(
             account::account_config_from_build(data_dir / std::string(kAccountCacheFile)),
             s.make_account_http_client(), *credentials, *s.events, *s.clock, std::move(hooks)));
  // The state keeps a reference to the credential store and the privacy state's consents; one
  // holder keeps all three alive for as long as anyone holds the account state.
  struct AccountHolder {
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<privacy::PrivacyState> privacy;
    std::unique_ptr<account::AccountState> account;
  };
  auto holder = std::make_shared<AccountHolder>(AccountHolder{credentials, privacy, std::move(made_account)});
  std::shared_ptr<account::AccountState> account(holder, holder->account.get());
  states.manage(states::kAccount, account);
  trace_step(trace, "ModelsState");
  VQ_TRY(std::shared_ptr<ModelsState> models, make_models_state(models_dir, velmora_desktop::user_agent()));
  states.manage(states::kModels, models);

  // 14. Deep links: the listener first, then the URLs the process was started with.
  trace_step(trace, "deep links");
  if (s.listen_deep_links) {
    auto handle = s.handle_deep_link;
    s.listen_deep_links([handle](std::string_view payload) {
      auto urls = parse_deep_link_payload(payload);
      if (!urls || !handle) return;
      for (const auto& url : *urls) handle(url);
    });
  }
  if (s.current_deep_links) {
    VQ_TRY(auto urls, s.current_deep_links());
    for (const auto& url : urls) {
      if (s.handle_deep_link) s.handle_deep_link(url);
    }
  }

  // 15.
  trace_step(trace, "tray");
  if (s.create_tray) VQ_TRY_VOID(s.create_tray());

  // 16. Launch at login.
  trace_step(trace, "autostart");
  if (platform::started_at_login(s.args) && s.hide_main_window) s.hide_main_window();

  // 17.
  trace_step(trace, "background");
  if (s.spawn_startup_session) s.spawn_startup_session(*account);
  if (s.spawn_account_watch_thread) s.spawn_account_watch_thread(*account);
  if (s.spawn_update_checker) s.spawn_update_checker();
  return ok();
}

}  // namespace

Result<void> setup_app(desktop::StateRegistry& states, const SetupServices& s,
                       std::vector<std::string>* trace) {
  VQ_TRY(SetupPlaces places, setup_until_opening(s, trace));
  VQ_TRY(PreparedLibrary prepared, prepare_library(s, places, open_store(s, places), nullptr));
  return setup_after_opening(states, s, places, std::move(prepared), trace);
}

void SetupThread::stop() { stopping_.store(true); }

void SetupThread::ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool SetupThread::wait_ended(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return ended_; });
}

std::shared_ptr<SetupThread> start_setup(std::shared_ptr<desktop::StateRegistry> states,
                                         SetupServices services, LoopPost post,
                                         std::function<void(Result<void>)> done) {
  auto thread = std::make_shared<SetupThread>();
  auto begun = setup_until_opening(services, nullptr);
  if (!begun) {
    thread->ended();
    done(std::move(begun).error());
    return thread;
  }
  // The thread and the loop hand the prepared library over; whichever side ends last frees it.
  struct Pending {
    std::shared_ptr<desktop::StateRegistry> states;
    SetupServices services;
    SetupPlaces places;
    std::function<void(Result<void>)> done;
    Result<PreparedLibrary> prepared = Error("set-up failed");
  };
  auto pending =
      std::make_shared<Pending>(Pending{std::move(states), std::move(services), std::move(begun).value(),
                                        std::move(done), Error("set-up failed")});
  auto prepare = [pending, thread] {
    try {
      pending->prepared = prepare_library(pending->services, pending->places,
                                          open_store(pending->services, pending->places), thread->stopping());
    } catch (const std::exception& e) {
      pending->prepared = Error(std::string("set-up failed: ") + e.what());
    } catch (...) {
    }
  };
  auto finish = [pending] {
    Result<void> finished = Error("set-up failed");
    try {
      if (!pending->prepared) {
        finished = std::move(pending->prepared).error();
      } else {
        finished = setup_after_opening(*pending->states, pending->services, pending->places,
                                       std::move(pending->prepared).value(), nullptr);
      }
    } catch (const std::exception& e) {
      finished = Error(std::string("set-up failed: ") + e.what());
    } catch (...) {
    }
    pending->done(std::move(finished));
  };
  try {
    std::thread([prepare, finish, thread, post = std::move(post)] {
      set_current_thread_name("vq-store-open");
      prepare();
      // A quit meanwhile: the loop is ending and takes the set-up with it; nothing is left to say.
      if (!thread->stopping()->load()) (void)post(finish);
      thread->ended();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own the opening holds the loop, as it must still happen.
    prepare();
    thread->ended();
    finish();
  }
  return thread;
}

SetupServices default_setup_services(std::vector<std::string> args) {
  SetupServices s;
  s.roaming_dir = platform::config_home;
  s.local_dir = platform::data_home;
  s.profile_dir = platform::home_dir;
  s.executable_path = []() -> std::optional<fs::path> {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  };
  // Older models move into the folders the catalogue names for them.
  s.model_folders = [] {
    std::vector<ModelFolder> folders;
    for (const CatalogModel& model : builtin_model_catalog())
      folders.push_back({model.id, model_dir({}, model).filename().string()});
    return folders;
  };
  s.install_crash_log = desktop::install_crash_log_hook;
  s.make_credential_store = [] {
    return std::shared_ptr<platform::CredentialStore>(
        platform::make_secret_service_store(velmora_desktop::config().identifier));
  };
  s.open_library_database = [](const fs::path& path, platform::CredentialStore& credentials) {
    StoreOpening opening;
    auto opened = open_library_for_startup(path, credentials);
    if (!opened) {
      opening.failure = opened.error().message;
      return opening;
    }
    opening.kind = opened->problem ? OpeningKind::kFailed : OpeningKind::kEncrypted;
    opening.connection = std::move(opened->db);
    opening.problem = std::move(opened->problem);
    return opening;
  };
  s.migrate_database = [](sqlite3* db) { return migrate_database(db); };
  // The account client has one limit, 20 s for the whole request, and no connect limit of its own.
  s.make_account_http_client = [] {
    return make_curl_http_client(
        {velmora_desktop::user_agent(), std::chrono::seconds(20), std::chrono::milliseconds(0)});
  };
  // Deleted scripts go to the desktop's trash for the whole run.
  static const std::unique_ptr<platform::Trash> trash = platform::make_freedesktop_trash();
  s.trash = trash.get();
  s.current_deep_links = [args]() -> Result<std::vector<std::string>> {
    auto url = platform::deep_link_from_args(args, {velmora_desktop::config().slug});
    return url ? std::vector<std::string>{*url} : std::vector<std::string>{};
  };
  s.args = std::move(args);
  return s;
}

}  // namespace vq::app
