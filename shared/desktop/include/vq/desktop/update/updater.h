#pragma once
// The updater component: set up from the build's settings, it fetches the release manifest and
// offers a release newer than the running version, verifies an installer against the release's
// minisign signature, and installs it by starting the verified bytes as a program.
//
// The manifest is JSON: "version", optional "notes", and the installer's "url" with its
// "signature" (base64 of the minisign signature file) inside "platforms" under this platform's
// key, or at the top level. Installing writes the bytes with O_EXCL and mode 0700 into a fresh
// 0700 folder under the cache folder and starts them with ["--passive"].
//
// Threads: any; check() blocks on the network. Nothing here keeps state between calls.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/http_client.h"
#include "vq/desktop/update/minisign.h"
#include "vq/desktop/update/update_state.h"
#include "vq/desktop/update/updater_error.h"

namespace vq::update {

// The platform key of this build's entry in the manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// The installer's file name on the download host and in the install folder, from the app key:
// "velmora-{key}_x64-setup.run".
std::string installer_name(std::string_view app_key);

struct UpdaterSettings {
  std::string endpoint;         // the release manifest's https address
  std::string public_key_text;  // base64 of a minisign public-key file
  std::string current_version;  // the running version
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;  // tests' CA; none: the system's
};

// The build's settings: `endpoint` and `key_text` as built, the running version and user agent
// from the desktop configuration. For local runs and tests VELMORA_QUILEX_UPDATE_URL replaces the
// endpoint, but only with an https address on a loopback host; only then are
// VELMORA_QUILEX_UPDATE_KEY (the key text) and VELMORA_QUILEX_UPDATE_CA (a CA file to trust)
// read as well. Needs velmora_desktop::init.
UpdaterSettings updater_settings_for_build(std::string endpoint, std::string key_text);

// A semantic version (2.0.0): numeric core, optional pre-release and build; none when malformed.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: <0, 0 or >0 as a is older, equal or newer than b (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// Starts a program with an argument list, detached into a session of its own so that it outlives
// this process. The platform boundary of the install step.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual Result<void> start(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};
// posix_spawn with POSIX_SPAWN_SETSID and /dev/null for standard input and output.
std::unique_ptr<InstallerLauncher> make_spawn_installer_launcher();

// The cache folder installers are written under: $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::filesystem::path> installer_cache_root();

// Removes the folders earlier installs left under `cache_root` (a started installer needs its
// folder only until the program it installs runs). Called at start; errors are ignored.
void remove_earlier_installer_folders(const std::filesystem::path& cache_root);

class Updater {
 public:
  // kNoEndpoint for an empty endpoint, kInsecureEndpoint for one that is not https, kMinisign for
  // a key that is not a minisign Ed25519 key.
  static Result<Updater, UpdaterError> create(UpdaterSettings settings);

  // Asks the endpoint for the manifest: none when it offers nothing newer than the running
  // version. kHttp (no reply, body cut), kNoManifest (a status outside 200 to 299),
  // kManifestShape, kSemver, kNoPlatform, kUrl. `stop`, asked about once a second, ends the
  // request (kHttp).
  Result<std::optional<ReleaseRecord>, UpdaterError> check(std::function<bool()> stop = {}) const;

  // The installer bytes against the release's signature and version (see verify_minisign).
  Result<void, UpdaterError> verify(const ReleaseRecord& release, std::span<const uint8_t> bytes) const;

  // Writes the bytes into a fresh private folder under `cache_root` and starts them with
  // ["--passive"]. kTempDir when the folder cannot be made, kInstall when the file cannot be
  // written or started, and then the folder is removed. Does not verify: callers verify first.
  Result<void, UpdaterError> install(std::span<const uint8_t> bytes, const std::filesystem::path& cache_root,
                                     InstallerLauncher& launcher) const;
  // The two steps of install: the written installer's path once it is on disk and may be started
  // (kTempDir, kInstall as above; a folder mounted without execution is kInstall)...
  Result<std::filesystem::path, UpdaterError> write_installer(std::span<const uint8_t> bytes,
                                                              const std::filesystem::path& cache_root) const;
  // ...and its start, which removes its folder when it fails (kInstall).
  static Result<void, UpdaterError> start_installer(const std::filesystem::path& program,
                                                    InstallerLauncher& launcher);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key) : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  MinisignPublicKey key_;
};

// The release record of a manifest body for `current_version`; none when nothing newer is offered.
Result<std::optional<ReleaseRecord>, UpdaterError> read_release_manifest(std::string_view body,
                                                                         std::string_view current_version);

}  // namespace vq::update
