/*
 * Reads the release manifest, decides whether it offers a newer version than the running one, and
 * verifies, writes and starts the installer. An Updater comes out of create once the endpoint is
 * https and the public key parses. check then gives a release or none, verify tests the downloaded
 * bytes against that release, write_installer puts them in a fresh folder and start_installer
 * launches them. install joins the last two steps and does not verify, so its caller must do that
 * first.
 */
#include "vq/desktop/update/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "vq/base/ascii.h"
#include "vq/base/diag.h"
#include "vq/base/unique_fd.h"
#include "vq/core/files.h"
#include "vq/core/web_url.h"
#include "vq/desktop/init.h"
#include "vq/desktop/product.h"
#include "vq/platform/known_folders.h"

extern char** environ;

namespace vq::update {
namespace {

// 1 MiB; check refuses a longer manifest as kManifestShape.
constexpr size_t kManifestCap = 1u << 20;
constexpr std::chrono::seconds kManifestConnect{30};
constexpr std::chrono::seconds kManifestTotal{60};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts plain decimal numbers without leading zeros: "0" and "10" pass, while "", "01", "1a" and
// a number too big for 64 bits give none.
std::optional<uint64_t> numeric_part(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept, so "1..2" gives three parts and an empty text gives one empty part. The
// callers rely on this to refuse stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

bool identifiers_ok(std::string_view s) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
  }
  return true;
}

// An http(s) address by the WHATWG parser, taken as given: a blank or control byte, which the
// parser would strip or drop first, refuses it.
std::optional<WebUrl> address_of(std::string_view url) {
  for (char c : url)
    if (c == ' ' || ascii::is_control(c)) return std::nullopt;
  return parse_web_url(url);
}

// The pointer refers into the given object, so it is valid only while the parsed document lives. A
// missing key gives null, but a key whose value is JSON null does not.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

UpdaterError shape(std::string message) { return {UpdaterErrorKind::kManifestShape, std::move(message)}; }

class SpawnInstallerLauncher final : public InstallerLauncher {
 public:
  Result<void> start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The standard streams go to /dev/null, so the installer does not hold this process's terminal
    // or pipes open.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own: the installer outlives this process, which exits right after.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // posix_spawn wants writable strings and a null pointer at the end of the list, hence the
    // copies. They must stay in place until the call, because argv points into them. The path
    // itself serves as the first argument.
    std::string path = program.string();
    std::vector<std::string> owned = args;
    std::vector<char*> argv{path.data()};
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns its error number directly, so the message is built from rc and not from
    // errno.
    const int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
      return unexpected(ErrorCode::kIo, "the installer could not be started: " + os_error_text(rc));
    return ok();
  }
};

}  // namespace

UpdaterSettings updater_settings_for_build(std::string endpoint, std::string key_text) {
  const auto& config = velmora_desktop::config();
  UpdaterSettings settings;
  settings.endpoint = std::move(endpoint);
  settings.public_key_text = std::move(key_text);
  settings.current_version = config.version;
  settings.user_agent = velmora_desktop::user_agent();
  // The key and certificate variables are read only when an override address was accepted; on
  // their own they change nothing.
  if (auto local = loopback_override("VELMORA_QUILEX_UPDATE_URL", true, "update")) {
    settings.endpoint = std::move(*local);
    // An empty key variable still replaces the built-in key, whereas an empty certificate variable
    // is ignored.
    if (const char* key = std::getenv("VELMORA_QUILEX_UPDATE_KEY")) settings.public_key_text = key;
    if (const char* ca = std::getenv("VELMORA_QUILEX_UPDATE_CA"); ca != nullptr && *ca != '\0')
      settings.ca_file = std::filesystem::path(ca);
  }
  return settings;
}

// Splits "1.2.3-rc.1+5" into the numbers 1, 2 and 3, the pre-release parts "rc" and "1", and the
// build "5", which is checked and then dropped. Exactly three numbers are required.
std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  std::string_view pre, build;
  // These flags tell an absent part from an empty one: "1.2.3-" has an empty pre-release and is
  // refused.
  bool has_pre = false, has_build = false;
  // The build is cut off before the dash is looked for, because it may contain dashes itself:
  // "1.2.3+a-b" has no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto major = numeric_part(parts[0]), minor = numeric_part(parts[1]), patch = numeric_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    if (!identifiers_ok(pre)) return std::nullopt;
    for (auto id : split_dots(pre)) {
      // An all-digit part may not start with a zero, so "rc.01" is refused, while "rc.0a" passes.
      // compare_semver depends on this when it compares lengths.
      bool numeric = true;
      for (char c : id) numeric = numeric && is_digit(c);
      if (numeric && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  if (has_build && !identifiers_ok(build)) return std::nullopt;
  return v;
}

// Returns -1, 0 or 1 for a before, equal to or after b. Build data plays no part, as parse_semver
// does not keep it.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release sorts before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = std::all_of(x.begin(), x.end(), is_digit);
    const bool yn = std::all_of(y.begin(), y.end(), is_digit);
    // Numeric parts are compared as text, so their size cannot overflow: the longer one is larger,
    // and equal lengths go by digits. "9" sorts before "10" because 1 is less than 2 characters. A
    // numeric part sorts before one with letters.
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared parts equal, the one with more parts is later: "rc" sorts before "rc.1".
  return cmp(a.pre.size(), b.pre.size());
}

std::unique_ptr<InstallerLauncher> make_spawn_installer_launcher() {
  return std::make_unique<SpawnInstallerLauncher>();
}

std::optional<std::filesystem::path> installer_cache_root() {
  auto cache = platform::cache_home();
  if (!cache) return std::nullopt;
  return std::move(cache).value();
}

// Has three outcomes: an error for a manifest that cannot be used, an empty optional when nothing
// newer is offered, and otherwise the release.
Result<std::optional<ReleaseRecord>, UpdaterError> read_release_manifest(std::string_view body,
                                                                         std::string_view current_version) {
  // With exceptions turned off, broken JSON comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return shape("the release manifest is not JSON");
  if (!doc.is_object()) return shape("the release manifest is not an object");
  const nlohmann::json* version = member(doc, "version");
  if (version == nullptr || !version->is_string()) return shape("the release manifest has no version");
  ReleaseRecord release;
  release.version = version->get<std::string>();
  // Notes that are absent or null are accepted and leave the release's notes as they were.
  if (const nlohmann::json* notes = member(doc, "notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return shape("the release notes are not text");
    release.notes = notes->get<std::string>();
  }
  auto offered = parse_semver(release.version);
  if (!offered)
    return UpdaterError{UpdaterErrorKind::kSemver, "the offered version is not a semantic version"};
  auto running = parse_semver(current_version);
  if (!running)
    return UpdaterError{UpdaterErrorKind::kSemver, "the running version is not a semantic version"};

  // This platform's entry, else the top-level address and signature.
  const nlohmann::json* entry = nullptr;
  if (const nlohmann::json* platforms = member(doc, "platforms"); platforms != nullptr) {
    if (!platforms->is_object()) return shape("the platform list is not an object");
    entry = member(*platforms, std::string(kPlatformKey).c_str());
    if (entry != nullptr && !entry->is_object()) return shape("the platform entry is not an object");
  }
  // The top level also serves when a platform list exists but lacks this platform. A platform
  // entry that is present is used even if incomplete; its gaps are an error, not a reason to fall
  // back.
  if (entry == nullptr && member(doc, "url") != nullptr) entry = &doc;
  if (entry == nullptr)
    return UpdaterError{UpdaterErrorKind::kNoPlatform, "the release manifest has no entry for linux-x86_64"};
  const nlohmann::json* url = member(*entry, "url");
  const nlohmann::json* signature = member(*entry, "signature");
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string())
    return shape("the platform entry lacks its address or signature");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  if (!address_of(release.url))
    return UpdaterError{UpdaterErrorKind::kUrl, "the installer address is not a URL"};
  // Compared last, so a malformed manifest is reported even when its version is not newer.
  // Offering "1.2.0-rc.1" to a running "1.2.0" compares as -1 and gives no release.
  if (compare_semver(*offered, *running) <= 0) return std::optional<ReleaseRecord>();
  return std::optional<ReleaseRecord>(std::move(release));
}

std::string installer_name(std::string_view app_key) {
  return "velmora-" + std::string(app_key) + "_x64-setup.run";
}

// An empty endpoint gets an error kind of its own, before the https test would refuse it. The key
// is parsed here, so a bad one fails before any request is made.
Result<Updater, UpdaterError> Updater::create(UpdaterSettings settings) {
  if (settings.endpoint.empty())
    return UpdaterError{UpdaterErrorKind::kNoEndpoint, "no release manifest endpoint is configured"};
  if (auto endpoint = address_of(settings.endpoint); !endpoint || endpoint->scheme != "https")
    return UpdaterError{UpdaterErrorKind::kInsecureEndpoint, "the release manifest endpoint is not https"};
  auto key = parse_minisign_public_key(settings.public_key_text);
  if (!key) return std::move(key).error();
  return Updater(std::move(settings), *key);
}

Result<std::optional<ReleaseRecord>, UpdaterError> Updater::check(std::function<bool()> stop) const {
  HttpClientOptions options;
  options.user_agent = settings_.user_agent;
  options.connect_timeout = kManifestConnect;
  options.timeout = kManifestTotal;
  auto client = make_curl_http_client(options, HttpTransferOptions{{}, settings_.ca_file});
  HttpRequest request;
  request.url = settings_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.stop = std::move(stop);
  CappedBody body = read_body_capped(*client, std::move(request), kManifestCap);
  // The outcome is judged before the status, so a manifest that was too long or could not be read
  // is not taken for a good reply.
  if (body.outcome == BodyOutcome::kOverCap)
    return UpdaterError{UpdaterErrorKind::kManifestShape, "the release manifest is too large"};
  if (body.outcome == BodyOutcome::kReadError) return UpdaterError{UpdaterErrorKind::kHttp, body.failure};
  // Status 204 means that no update is offered; it has to be handled before the 2xx range, whose
  // replies are parsed as JSON.
  if (body.status == 204) return std::optional<ReleaseRecord>();
  if (body.status < 200 || body.status > 299)
    return UpdaterError{UpdaterErrorKind::kNoManifest,
                        "the release manifest answered status " + std::to_string(body.status)};
  return read_release_manifest(
      std::string_view(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()),
      settings_.current_version);
}

Result<void, UpdaterError> Updater::verify(const ReleaseRecord& release,
                                           std::span<const uint8_t> bytes) const {
  // The release's version goes into the check along with its signature, not just the bytes.
  return verify_minisign(bytes, release.signature, key_, release.version);
}

Result<void, UpdaterError> Updater::install(std::span<const uint8_t> bytes,
                                            const std::filesystem::path& cache_root,
                                            InstallerLauncher& launcher) const {
  auto program = write_installer(bytes, cache_root);
  if (!program) return std::move(program).error();
  return start_installer(*program, launcher);
}

namespace {

// A failed write or start leaves nothing behind.
UpdaterError without_folder(const std::filesystem::path& folder, UpdaterError error) {
  // A failure to remove is ignored so that the caller sees the first error. That error's text was
  // built before this call, so the removal cannot change the errno it reports.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return error;
}

}  // namespace

// Writes the program into a new folder for each call, under the product's folder in the cache
// root, and returns its full path. The caller must keep that folder until the installer has been
// started.
Result<std::filesystem::path, UpdaterError> Updater::write_installer(
    std::span<const uint8_t> bytes, const std::filesystem::path& cache_root) const {
  const std::filesystem::path parent = cache_root / std::string(velmora_desktop::product().slug);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec)
    return UpdaterError{UpdaterErrorKind::kTempDir, "the update folder could not be made: " + ec.message()};
  ::chmod(parent.c_str(), 0700);
  std::string pattern = (parent / "update-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the folder for this user alone, so
  // pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return UpdaterError{UpdaterErrorKind::kTempDir,
                        "the update folder could not be made: " + os_error_text(errno)};
  const std::filesystem::path folder(pattern);
  const std::filesystem::path program = folder / installer_name(velmora_desktop::product().app_key);
  // O_EXCL makes the open fail if the name exists already, even as a link. Mode 0700 makes the
  // file executable for its owner, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  UniqueFd fd(::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd.valid() ||
      !write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    return without_folder(
        folder, {UpdaterErrorKind::kInstall, "the installer could not be written: " + os_error_text(errno)});
  // A program still open for writing cannot be started (ETXTBSY): flush and close first.
  const bool synced = ::fsync(fd.get()) == 0;
  // The close stands first in the test so that it is done whatever fsync returned.
  if (!fd.close() || !synced)
    return without_folder(
        folder, {UpdaterErrorKind::kInstall, "the installer could not be written: " + os_error_text(errno)});
  // The kernel answers for the folder's mount too: one mounted without execution refuses here.
  if (::access(program.c_str(), X_OK) != 0)
    return without_folder(
        folder, {UpdaterErrorKind::kInstall, "the installer cannot be started: " + os_error_text(errno)});
  return program;
}

// On failure the program's whole parent folder is deleted, so the path must lie in a folder of its
// own, as write_installer makes it.
Result<void, UpdaterError> Updater::start_installer(const std::filesystem::path& program,
                                                    InstallerLauncher& launcher) {
  auto started = launcher.start(program, {"--passive"});
  if (!started)
    return without_folder(program.parent_path(), {UpdaterErrorKind::kInstall, started.error().message});
  return {};
}

// Goes by name and type, not by age, so it would also delete the folder of an update written but
// not yet started. It must run before such an update is written.
void remove_earlier_installer_folders(const std::filesystem::path& cache_root) {
  const std::filesystem::path parent = cache_root / std::string(velmora_desktop::product().slug);
  std::error_code ec;
  // A missing parent folder sets ec, and the loop ends without reporting anything.
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the folders install() makes: "update-" and mkdtemp's six characters, never a link.
    if (name.size() != 13 || !name.starts_with("update-")) continue;
    std::error_code kind;
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

}  // namespace vq::update
