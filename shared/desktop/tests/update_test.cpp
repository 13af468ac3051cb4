// The update machinery: the status record and its JSON form, the version and notes vetting, the
// failure table, minisign verification against signatures made by the real minisign tool, the
// checker's timing, and whole check runs against the fake download host over HTTPS.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "vq/core/encoding.h"
#include "vq/desktop/init.h"
#include "vq/desktop/update/minisign.h"
#include "vq/desktop/update/update_commands.h"
#include "vq/platform/known_folders.h"
#include "vq/testing/files.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"
#include "vq/tools/fake_download_host.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests may run alone or in any order within one process, so whatever needs the desktop
// configuration calls this first, and the check keeps init from being called a second time.
void init_desktop_once() {
  if (!velmora_desktop::initialized())
    velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
}

using testing::read_file;
using testing::RecordingEventSink;
using testing::write_file;

// A minisign key pair made by the minisign tool, and signatures made with it.
class MinisignTool {
 public:
  // The folder has to exist before the tool writes both key files into it. -W makes a key without
  // a password, so that later signing asks nothing at the terminal, and -f lets the tool overwrite
  // key files that are already there.
  explicit MinisignTool(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    run("minisign -G -W -f -p " + q(dir_ / "key.pub") + " -s " + q(dir_ / "key.sec") + " > /dev/null 2>&1");
  }
  // The key as the build setting carries it: base64 of the public-key file.
  std::string key_text() const { return base64_encode(read_file(dir_ / "key.pub")); }
  // base64 of the signature file of `bytes`.
  std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
    // The counter gives each signed text a file of its own, signed-0 and then signed-1, so a later
    // signature does not overwrite an earlier one. It is mutable because signing is const for the
    // tests.
    const fs::path file = dir_ / ("signed-" + std::to_string(counter_++));
    write_file(file, bytes);
    return sign_file(file, trusted_comment, legacy);
  }
  std::string sign_file(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    // With -l the tool signs the file's bytes themselves, without it their hash; the verifier has
    // to take both forms. The text after -t becomes the trusted comment, which the global
    // signature covers as well.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir_ / "key.sec") + " -m " + q(file) +
        " -x " + q(sig) + " -t " + q(trusted_comment) + " > /dev/null 2>&1");
    return base64_encode(read_file(sig));
  }

 private:
  // Quotes a path or a comment for the shell. The text must not contain a single quote, which
  // would end the quoting early.
  static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
  // ASSERT_EQ needs a function returning void and leaves only this function on failure, so the
  // caller goes on after a failed command, with the test already marked as failed.
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  fs::path dir_;
  mutable int counter_ = 0;
};

// The signature file's four lines, to tamper with one part and put it back together.
struct SignatureFile {
  // Expects valid base64, since the decoded value is used without a check; the tests pass in what
  // MinisignTool::sign returned.
  explicit SignatureFile(const std::string& b64) {
    auto raw = base64_decode(b64);
    std::string text(raw->begin(), raw->end());
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  // The byte index counts decoded bytes, not base64 characters. Decoding, flipping one bit and
  // encoding again keeps the line well-formed and of the same length, so the verifier gets as far
  // as the cryptographic check instead of stopping at the format.
  void flip_in_base64_line(size_t index, size_t byte) {
    auto raw = *base64_decode(lines[index]);
    raw[byte] ^= 0x01;
    lines[index] = base64_encode(raw);
  }
  // Puts the newline back that getline took off each line, so an untouched file keeps the text the
  // signatures were made over.
  std::string encode() const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return base64_encode(text);
  }
  // In the order of the format: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3
  // the global signature.
  std::vector<std::string> lines;
};

// Goes from text to the byte vector that verify_minisign takes and that a pending update holds.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The dumped text is compared as a whole, so a reordered or extra key fails the test. The offer
// appears just with "downloading" and "ready", the reason just with "failed". In the raw strings
// \t and \n are the two-character JSON escapes, while the notes given to ready() hold the real
// characters.
TEST(UpdateStatusTest, JsonFormHasItsKeysInOrder) {
  struct Row {
    UpdateStatus status;
    std::string json;
  } rows[] = {
      {UpdateStatus::disabled(), R"({"state":"disabled"})"},
      {UpdateStatus::idle(), R"({"state":"idle"})"},
      {UpdateStatus::checking(), R"({"state":"checking"})"},
      {UpdateStatus::downloading({"1.2.3", ""}),
       R"({"state":"downloading","offer":{"version":"1.2.3","notes":""}})"},
      {UpdateStatus::ready({"1.2.3", "a\tb\nc"}),
       R"({"state":"ready","offer":{"version":"1.2.3","notes":"a\tb\nc"}})"},
      {UpdateStatus::failed(UpdateFailReason::kSignature), R"({"state":"failed","reason":"signature"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(write_update_status(row.status).dump(), row.json);
}

TEST(UpdateStatusTest, EveryChangeIsStoredThenSentToAboutThenMain) {
  UpdateState state(true);
  RecordingEventSink events;
  EXPECT_EQ(update_status(state)->dump(), R"({"state":"idle"})");
  set_update_status(state, events, UpdateStatus::checking());
  set_update_status(state, events, UpdateStatus::checking());
  const auto sent = events.emitted();
  // Two calls with the same status give two events each: a repeated status is sent again, not
  // swallowed. Even positions are the "about" copy, odd ones the "main" copy, so 0 and 1 belong to
  // the first call, 2 and 3 to the second.
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].target, i % 2 == 0 ? "about" : "main");
    EXPECT_EQ(sent[i].event, "update-status");
    EXPECT_EQ(sent[i].payload.dump(), R"({"state":"checking"})");
  }
  EXPECT_EQ(update_status(state)->dump(), R"({"state":"checking"})");
  // A state built with false starts as disabled, where one built with true starts as idle.
  EXPECT_EQ(update_status(*std::make_unique<UpdateState>(false))->dump(), R"({"state":"disabled"})");
}

TEST(UpdateStatusTest, PendingUpdateIsTakenOnceAndReplacedByANewerOne) {
  UpdateState state(true);
  put_pending_update(state, {{"1.0.0", {}, "https://h/a", ""}, {1}});
  // There is room for one waiting update, so the second put drops 1.0.0 together with its
  // installer byte.
  put_pending_update(state, {{"1.0.1", {}, "https://h/b", ""}, {2}});
  auto first = take_pending_update(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->release.version, "1.0.1");
  EXPECT_FALSE(take_pending_update(state));
  // Putting and taking leave the status alone; whoever moves the pending update sets the status
  // separately.
  EXPECT_EQ(current_update_status(state), UpdateStatus::idle());
}

TEST(UpdateCheckTest, ClientsCarryTheProgramsUserAgent) {
  init_desktop_once();
  const std::string expected = "velmora-quilex/" + velmora_desktop::config().version;
  EXPECT_EQ(velmora_desktop::user_agent(), expected);
  // The updater's settings take the same text as the program's other clients, so both have to
  // change together.
  EXPECT_EQ(updater_settings_for_build("https://example.test/quilex/beta/latest.json", "").user_agent,
            expected);
}

// The test is about shape, characters and length, and is looser than semantic versioning: "01.2.3"
// with its leading zero and "1.2.3-" with an empty suffix both pass. Letters outside ASCII, an
// underscore, a leading "v" and a missing or fourth number are refused.
TEST(UpdateCheckTest, PlainVersionTest) {
  for (const char* good :
       {"1.2.3", "10.0.0", "1.2.3-beta.1", "1.2.3+build.7", "1.2.3-rc.1+sha.5", "01.2.3", "1.2.3-"}) {
    EXPECT_TRUE(is_plain_version(good)) << good;
  }
  const std::string long_one = "1.2.3-" + std::string(45, 'a');  // 51 bytes
  // The prefix "1.2.3-" is 6 bytes, so 44 more make exactly 50, the longest text accepted, and the
  // 45 above make the first length refused.
  const std::string fifty = "1.2.3-" + std::string(44, 'a');
  for (std::string bad :
       {"1.2", "1.2.3.4", "v1.2.3", "1..3", "1.2.x", "1.2.3_rc", "1.2.3-\xc3\xa9", "", long_one.c_str()}) {
    EXPECT_FALSE(is_plain_version(bad)) << bad;
  }
  EXPECT_TRUE(is_plain_version(fifty));
}

TEST(UpdateCheckTest, ReleaseNotesAreCleaned) {
  // The rows pin the order of the steps. Control characters go before the cut, so 1000 of them
  // followed by 2100 letters still give 2000 letters; trimming comes after the cut, so 1999 spaces
  // and "abc" leave just "a". Tab and newline survive, and so does the no-break space U+00A0,
  // while the control U+0085 is dropped.
  struct Row {
    // The row with an embedded NUL gives its length, as the string would otherwise end there; the
    // 8 also takes in the literal's closing NUL, which is dropped too. Literals such as "x\xE2"
    // "a" are split because a hex escape would swallow the following "a" as another digit.
    std::optional<std::string> notes;
    std::string cleaned;
  } rows[] = {
      {std::nullopt, ""},
      {std::string("one\r\ntwo"), "one\ntwo"},
      {std::string("a\rb\0c\td", 8), "abc\td"},
      {std::string("x\x7f\xc2\x85y\xc2\xa0z"), "xy\xc2\xa0z"},
      {std::string(2500, 'a'), std::string(2000, 'a')},
      {std::string(1000, '\x01') + std::string(2100, 'b'), std::string(2000, 'b')},
      {std::string("  \n \n "), ""},
      {std::string(1999, ' ') + "abc", "a"},  // cut first, trimmed after
      // Ill-formed sequences are dropped, and only they: the byte after a cut lead byte stays.
      {std::string("x\xE2"
                   "a"),
       "xa"},
      {std::string("a\xED\xA0\x80z"), "az"},  // a surrogate
      {std::string("\xC0\xA0"
                   "a\xC0\xBCz"),
       "az"},  // overlong forms
      {std::string("a\xEF\xBF\xBD"), "a\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) EXPECT_EQ(clean_release_notes(row.notes), row.cleaned);
  // One pass from left to right that does not look at its own output: the first \r\n becomes \n,
  // the lone \r stays, the next \r\n becomes \n. The \r\n left in the result is that lone \r
  // beside the new \n.
  EXPECT_EQ(collapse_pair("a\r\n\r\r\nb", "\r\n", '\n'), "a\n\r\nb");
}

TEST(UpdateCheckTest, FailureKindsMapToReasons) {
  using K = UpdaterErrorKind;
  // Several causes share one reason on purpose of the table: a manifest that is missing or has the
  // wrong shape counts as "offline", like a failed transfer, while a readable manifest with a bad
  // version, address or platform list counts as "invalid".
  struct Row {
    K kind;
    UpdateFailReason reason;
  } rows[] = {
      {K::kNoEndpoint, UpdateFailReason::kOther},
      {K::kIo, UpdateFailReason::kOffline},
      {K::kSemver, UpdateFailReason::kInvalid},
      {K::kManifestShape, UpdateFailReason::kOffline},
      {K::kNoManifest, UpdateFailReason::kOffline},
      {K::kUrl, UpdateFailReason::kInvalid},
      {K::kHttp, UpdateFailReason::kOffline},
      {K::kNoPlatform, UpdateFailReason::kInvalid},
      {K::kMinisign, UpdateFailReason::kSignature},
      {K::kSignatureBase64, UpdateFailReason::kSignature},
      {K::kSignatureText, UpdateFailReason::kSignature},
      {K::kTempDir, UpdateFailReason::kOther},
      {K::kInsecureEndpoint, UpdateFailReason::kInvalid},
      {K::kSignedOtherVersion, UpdateFailReason::kSignature},
      {K::kSignedNoVersion, UpdateFailReason::kSignature},
      {K::kInstall, UpdateFailReason::kOther},  // the download worked: not "offline"
      {K::kShell, UpdateFailReason::kOther},
  };
  for (const Row& row : rows) EXPECT_EQ(fail_reason_of(row.kind), row.reason) << static_cast<int>(row.kind);
  // The first setting is the endpoint. An empty one has a kind of its own; plain http and an
  // address that cannot be parsed, here with an unclosed bracket, are both refused as insecure
  // when the updater is created, before any request.
  EXPECT_EQ(Updater::create({"", "x", "0.1.0", "", {}}).error().kind, K::kNoEndpoint);
  EXPECT_EQ(Updater::create({"http://h/l.json", "x", "0.1.0", "", {}}).error().kind, K::kInsecureEndpoint);
  EXPECT_EQ(Updater::create({"https://[::1/l.json", "x", "0.1.0", "", {}}).error().kind,
            K::kInsecureEndpoint);
}

TEST(UpdateCheckTest, ManifestPicksThisPlatformAndComparesVersions) {
  // The platform key the reader looks for in this test; the rows wrap it in manifests that differ
  // in version.
  const std::string entry = R"("linux-x86_64":{"url":"https://h/i.run","signature":"c2ln"})";
  // Three outcomes are told apart: an error, a readable manifest that offers nothing, and an
  // offer. Against 0.1.19 the same version offers nothing, and neither does 0.1.19-rc.1, because a
  // pre-release ranks below its release. The second row shows that url and signature may also
  // stand at the top level, without a platforms object.
  struct Row {
    std::string manifest;
    std::optional<UpdaterErrorKind> error;
    bool offered;
  } rows[] = {
      {R"({"version":"0.2.0","platforms":{)" + entry + "}}", {}, true},
      {R"({"version":"0.2.0","url":"https://h/i.run","signature":"c2ln"})", {}, true},
      {R"({"version":"0.1.19","platforms":{)" + entry + "}}", {}, false},
      {R"({"version":"0.1.19-rc.1","platforms":{)" + entry + "}}", {}, false},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/i","signature":"s"}}})",
       UpdaterErrorKind::kNoPlatform, false},
      {R"({"version":"latest","platforms":{)" + entry + "}}", UpdaterErrorKind::kSemver, false},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       UpdaterErrorKind::kUrl, false},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://[::1/i.run","signature":"s"}}})",
       UpdaterErrorKind::kUrl, false},
      {R"({"notes":"x"})", UpdaterErrorKind::kManifestShape, false},
      {"<html>", UpdaterErrorKind::kManifestShape, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    auto release = read_release_manifest(row.manifest, "0.1.19");
    if (row.error) {
      ASSERT_FALSE(release);
      EXPECT_EQ(release.error().kind, *row.error);
    } else {
      ASSERT_TRUE(release);
      // The result holds an optional inside: success with an empty optional means "nothing newer",
      // which is not a failure.
      EXPECT_EQ(release->has_value(), row.offered);
    }
  }
}

class MinisignTest : public ::testing::Test {
 protected:
  // Declared before the two tools because their initialisers use its path, and members are built
  // in the order of declaration.
  testing::TempFolder dir_{"vq-update"};
  MinisignTool tool_{dir_.path() / "keys"};
  // A second, unrelated key pair, for a signature that is well made but by the wrong key.
  MinisignTool other_{dir_.path() / "other"};
};

TEST_F(MinisignTest, SignaturesOfTheMinisignToolAreChecked) {
  const std::string file = "installer bytes\n";
  auto key = parse_minisign_public_key(tool_.key_text());
  ASSERT_TRUE(key);
  // The version stands in the trusted comment, so a genuine signature for one release cannot be
  // passed off as that of another.
  const std::string comment = "timestamp:1700000000 version:1.2.3";
  const std::string prehashed = tool_.sign(file, comment);
  const std::string legacy = tool_.sign(file, comment, true);
  std::string flipped_file = file;
  flipped_file[3] ^= 0x01;
  SignatureFile bad_sig(prehashed), bad_comment(prehashed), bad_global(prehashed);
  // The signature line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature, so byte
  // 40 lies inside the signature itself and leaves algorithm and key id intact.
  bad_sig.flip_in_base64_line(1, 40);
  // Turns version:1.2.3 into version:1.2.4. The row expects kMinisign and not kSignedOtherVersion,
  // which shows that the comment must pass the global signature before its version is read.
  bad_comment.lines[2].back() = '4';
  bad_global.flip_in_base64_line(3, 5);

  using K = UpdaterErrorKind;
  // The version is compared whole and as a field of its own: 1.2.30 does not pass for 1.2.3
  // although it begins with it, and "note:version:1.2.3" counts as having no version field. Text
  // that decodes but is no signature file gives kMinisign; bytes that are not text have their own
  // kind.
  struct Row {
    const char* name;
    std::string bytes;
    std::string signature;
    std::optional<K> error;
  } rows[] = {
      {"prehashed", file, prehashed, {}},
      {"legacy", file, legacy, {}},
      {"flipped file byte", flipped_file, prehashed, K::kMinisign},
      {"flipped legacy file byte", flipped_file, legacy, K::kMinisign},
      {"flipped signature byte", file, bad_sig.encode(), K::kMinisign},
      {"changed trusted comment", file, bad_comment.encode(), K::kMinisign},
      {"flipped global signature byte", file, bad_global.encode(), K::kMinisign},
      {"another key", file, other_.sign(file, comment), K::kMinisign},
      {"no version", file, tool_.sign(file, "timestamp:1700000000"), K::kSignedNoVersion},
      {"longer version", file, tool_.sign(file, "version:1.2.30"), K::kSignedOtherVersion},
      {"version in another field", file, tool_.sign(file, "note:version:1.2.3"), K::kSignedNoVersion},
      {"not base64", file, "%%%", K::kSignatureBase64},
      {"not text", file, base64_encode(std::string("\xff\xfe\n")), K::kSignatureText},
      {"not a signature file", file, base64_encode(std::string("hello\n")), K::kMinisign},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The key is that of tool_ in each row, and the wanted version is 1.2.3.
    auto verified = verify_minisign(bytes_of(row.bytes), row.signature, *key, "1.2.3");
    if (!row.error) {
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().kind, *row.error) << verified.error().message;
      // However the check fails, the user sees the one reason "signature"; the finer kinds serve
      // the error message.
      EXPECT_EQ(fail_reason_of(verified.error()), UpdateFailReason::kSignature);
    }
  }
}

// Installers go to the user's cache folder as the folder rules find it, also without HOME.
TEST(UpdateCheckerTest, InstallersAreCachedInTheUsersCacheFolder) {
  testing::ScopedEnvironment environment;
  environment.unset("HOME");
  environment.unset("XDG_CACHE_HOME");
  const auto without_home = installer_cache_root();
  // Asked while both variables are still unset, so that it answers for the same environment as
  // without_home; after the next line it would find /x/cache.
  const auto folders = platform::cache_home();
  environment.set("XDG_CACHE_HOME", "/x/cache");
  const auto with_cache = installer_cache_root();
  ASSERT_TRUE(folders);
  EXPECT_EQ(without_home, std::optional<std::filesystem::path>(*folders));
  EXPECT_EQ(with_cache, std::optional<std::filesystem::path>("/x/cache"));
}

// Six hours are 6 x 3600 = 21,600 seconds, and the limit itself already counts as due, one second
// less does not. As t0 is just 5,000 seconds, the first row would fail if a missing last check
// were read as time zero.
TEST(UpdateCheckerTest, ACheckIsDueAtStartAndSixHoursAfterTheLastBegan) {
  const auto t0 = std::chrono::nanoseconds(5'000'000'000'000);
  struct Row {
    std::optional<std::chrono::nanoseconds> last;
    std::chrono::nanoseconds now;
    bool due;
  } rows[] = {
      {std::nullopt, t0, true}, {t0, t0 + 21'599s, false}, {t0, t0 + 21'600s, true},
      {t0, t0 + 5h, false},     {t0 + 1s, t0, false},  // ahead of now: nothing elapsed
  };
  for (const Row& row : rows) EXPECT_EQ(update_check_due(row.last, row.now), row.due);
}

TEST(UpdateCommandsTest, DownloadAddressIsOnTheManifestsHost) {
  init_desktop_once();
  // The last part of the manifest's path is replaced by the installer's name, and the folders
  // before it stay.
  EXPECT_EQ(installer_download_url("https://downloads.velmora.app/quilex/beta/latest.json", "quilex"),
            "https://downloads.velmora.app/quilex/beta/velmora-quilex_x64-setup.run");
  UpdateServices services;
  // With a port, to show that the download address keeps it.
  services.settings.endpoint = "https://127.0.0.1:4443/quilex/beta/latest.json";
  std::vector<std::string> opened;
  services.open_link = [&](const std::string& url) -> Result<void> {
    opened.push_back(url);
    return ok();
  };
  EXPECT_TRUE(update_open_download(services)->is_null());
  EXPECT_EQ(opened,
            std::vector<std::string>{"https://127.0.0.1:4443/quilex/beta/velmora-quilex_x64-setup.run"});
  // The opener's own text, "no handler", does not reach the page; the command answers with a fixed
  // message.
  services.open_link = [](const std::string&) -> Result<void> { return unexpected("no handler"); };
  EXPECT_EQ(update_open_download(services).error().message, "could not open the browser");
}

// Whole runs against the fake download host, with a key pair of the minisign tool.
class UpdateRunTest : public ::testing::Test {
 public:
  static constexpr const char* kManifestPath = "/quilex/beta/latest.json";
  static constexpr const char* kInstallerPath = "/quilex/beta/velmora-quilex_x64-setup.run";

  UpdateRunTest() {
    init_desktop_once();
    // The host gets the path of ca.pem and the client's settings name the same file, which is how
    // the HTTPS runs come to accept the host. The checks here are EXPECT because the ASSERT macros
    // return from the function, which a constructor does not allow.
    auto started = tools::FakeDownloadHost::start(dir_.path() / "ca.pem");
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) host_ = std::move(*started);
    services_.state = state_;
    services_.events = &events_;
    services_.clock = &clock_;
    services_.settings.endpoint = "https://" + host_->host() + kManifestPath;
    services_.settings.public_key_text = tool_.key_text();
    services_.settings.current_version = "0.1.19";
    services_.settings.ca_file = dir_.path() / "ca.pem";
    // A spawned task runs in place on the caller's thread and has ended when spawn returns, so no
    // run is left over when a test reads its results.
    services_.spawn = [](std::function<void()> task) { task(); };
  }

  // Serves a manifest offering `version` and an installer signed for `signed_version`.
  void offer(const std::string& version, const std::string& installer, const std::string& signed_version,
             const std::string& notes = "") {
    // The offered version and the signed one are separate so that a test can make them differ. The
    // manifest carries the address of the current host, so offer() has to be called again once
    // host_ has been replaced.
    nlohmann::ordered_json manifest = {{"version", version}, {"notes", notes}};
    manifest["platforms"]["linux-x86_64"] = {
        {"url", "https://" + host_->host() + kInstallerPath},
        {"signature", tool_.sign(installer, "timestamp:1700000000 version:" + signed_version)}};
    host_->serve(kManifestPath, manifest.dump());
    host_->serve(kInstallerPath, installer);
  }

  // The payloads "main" received, compact.
  std::vector<std::string> main_statuses() const {
    // Each change is sent to "about" as well; leaving those copies out gives one entry per change.
    std::vector<std::string> out;
    for (const auto& e : events_.emitted())
      if (e.target == "main" && e.event == "update-status") out.push_back(e.payload.dump());
    return out;
  }

  // Returns when the run is over, so statuses, pending update and the busy flag can be read
  // straight afterwards.
  void run() { check_for_update(update_env(services_)); }

  testing::TempFolder dir_{"vq-update"};
  MinisignTool tool_{dir_.path() / "keys"};
  std::unique_ptr<tools::FakeDownloadHost> host_;
  std::shared_ptr<UpdateState> state_ = std::make_shared<UpdateState>(true);
  // services_ keeps plain pointers to this and to the clock, so both are declared before it and
  // destroyed after it.
  RecordingEventSink events_;
  ManualClock clock_;
  UpdateServices services_;
};

const std::string kChecking = R"({"state":"checking"})";
const std::string kDownloading = R"({"state":"downloading","offer":{"version":"0.2.0","notes":"Fixes"}})";

TEST_F(UpdateRunTest, StatusesOfEachCourseOfARun) {
  // The statuses show how far a run got: "downloading" appears once the manifest has been
  // accepted, so a manifest that is missing or refused goes from "checking" straight to "failed".
  // The refused version is 6 + 50 = 56 bytes long, over the limit of 50. A signature for 0.2.1 is
  // found out after the download, since it is checked against the installer's bytes.
  struct Row {
    const char* name;
    std::function<void(UpdateRunTest&)> arrange;
    std::vector<std::string> statuses;
    bool pending;
  } rows[] = {
      {"nothing newer",
       [](UpdateRunTest& t) { t.offer("0.1.19", "same", "0.1.19", "Fixes"); },
       {kChecking, R"({"state":"idle"})"},
       false},
      {"an update offered and downloaded",
       [](UpdateRunTest& t) { t.offer("0.2.0", "#!/bin/sh\n", "0.2.0", "Fixes"); },
       {kChecking, kDownloading, R"({"state":"ready","offer":{"version":"0.2.0","notes":"Fixes"}})"},
       true},
      {"installer answers 404",
       [](UpdateRunTest& t) {
         // Written out here because offer() would point the address at a served installer. The
         // signature plays no part: the 404 ends the run first, hence "offline" and not
         // "signature".
         nlohmann::ordered_json m = {{"version", "0.2.0"}, {"notes", "Fixes"}};
         m["platforms"]["linux-x86_64"] = {{"url", "https://" + t.host_->host() + "/missing.run"},
                                           {"signature", t.tool_.sign("x", "version:0.2.0")}};
         t.host_->serve(kManifestPath, m.dump());
       },
       {kChecking, kDownloading, R"({"state":"failed","reason":"offline"})"},
       false},
      {"installer body cut off",
       [](UpdateRunTest& t) {
         t.offer("0.2.0", std::string(200'000, 'i'), "0.2.0", "Fixes");
         // A body that stops early is a failed transfer and ends as "offline"; it does not reach
         // the signature check as a short installer.
         t.host_->cut_off_once(kInstallerPath, 1000);
       },
       {kChecking, kDownloading, R"({"state":"failed","reason":"offline"})"},
       false},
      {"installer does not match its signature",
       [](UpdateRunTest& t) {
         t.offer("0.2.0", "installer", "0.2.0", "Fixes");
         t.host_->corrupt(kInstallerPath, true);
       },
       {kChecking, kDownloading, R"({"state":"failed","reason":"signature"})"},
       false},
      {"signed for another version",
       [](UpdateRunTest& t) { t.offer("0.2.0", "installer", "0.2.1", "Fixes"); },
       {kChecking, kDownloading, R"({"state":"failed","reason":"signature"})"},
       false},
      {"manifest answers 404",
       [](UpdateRunTest&) {},
       {kChecking, R"({"state":"failed","reason":"offline"})"},
       false},
      {"version text refused",
       [](UpdateRunTest& t) { t.offer("0.2.0+" + std::string(50, 'b'), "x", "0.2.0"); },
       {kChecking, R"({"state":"failed","reason":"invalid"})"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh host for each row, so that served paths and one-time faults do not carry over; the
    // 404 row for the manifest depends on nothing being served. The old host is destroyed before
    // the new one starts, and the endpoint is set again because the address may differ.
    host_ = nullptr;
    auto started = tools::FakeDownloadHost::start(dir_.path() / "ca.pem");
    ASSERT_TRUE(started);
    host_ = std::move(*started);
    services_.settings.endpoint = "https://" + host_->host() + kManifestPath;
    // An earlier row may have ended as "ready", and a run declines in that status. The lock is
    // held just until the end of the statement, so the run can take it again.
    state_->data.lock_even_if_poisoned()->status = UpdateStatus::idle();
    (void)take_pending_update(*state_);
    events_.clear();
    row.arrange(*this);
    run();
    EXPECT_EQ(main_statuses(), row.statuses);
    auto pending = take_pending_update(*state_);
    EXPECT_EQ(pending.has_value(), row.pending);
    if (pending) {
      EXPECT_EQ(pending->installer, bytes_of("#!/bin/sh\n"));
    }
    // Also holds after a failure; a flag left set would make later runs decline.
    EXPECT_FALSE(state_->data.lock_even_if_poisoned()->busy);
  }
}

TEST_F(UpdateRunTest, NoRunStartsWhileBusyOrReady) {
  offer("0.2.0", "x", "0.2.0");
  // Stands in for a run under way on another thread.
  state_->data.lock_even_if_poisoned()->busy = true;
  run();
  EXPECT_TRUE(events_.emitted().empty());
  // A declined run does not count as a check, so the six hours do not start over.
  EXPECT_FALSE(state_->data.lock_even_if_poisoned()->last_check);
  state_->data.lock_even_if_poisoned()->busy = false;
  run();
  // Checking, downloading and ready.
  ASSERT_EQ(main_statuses().size(), 3u);
  EXPECT_EQ(state_->data.lock_even_if_poisoned()->last_check, clock_.monotonic());
  events_.clear();
  run();  // "ready": declines
  EXPECT_TRUE(events_.emitted().empty());
}

// The exit sets `ending`: a transfer that hangs ends at once rather than after its read limit, and
// no run starts after it.
TEST_F(UpdateRunTest, TheExitEndsAHangingRunAndStartsNoOther) {
  const struct Row {
    const char* name;
    const char* held;
    std::vector<std::string> statuses;
  } rows[] = {
      {"release check hangs", kManifestPath, {kChecking, R"({"state":"failed","reason":"offline"})"}},
      {"installer download hangs",
       kInstallerPath,
       {kChecking, kDownloading, R"({"state":"failed","reason":"offline"})"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before has set the flag, and with it set no run would start.
    state_->ending = false;
    state_->data.lock_even_if_poisoned()->status = UpdateStatus::idle();
    events_.clear();
    offer("0.2.0", std::string(200'000, 'i'), "0.2.0", "Fixes");
    host_->hold_once(row.held, 100);
    // The run blocks in its transfer, so it needs a thread of its own while this one waits and
    // sets the flag.
    std::thread check([this] { run(); });
    // Without this wait the flag could be set before the run begins, which would then decline and
    // send no status at all.
    EXPECT_TRUE(host_->wait_until_held());
    state_->ending = true;
    const auto asked = std::chrono::steady_clock::now();
    check.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    // After the join, so the run can have ended only through the flag and not because the host
    // went on answering.
    host_->release();
    EXPECT_EQ(main_statuses(), row.statuses);
    EXPECT_FALSE(take_pending_update(*state_));
    EXPECT_FALSE(state_->data.lock_even_if_poisoned()->busy);

    // With the status back at idle and busy cleared, `ending` is the one thing left that can stop
    // the next run.
    state_->data.lock_even_if_poisoned()->status = UpdateStatus::idle();
    events_.clear();
    run();
    EXPECT_TRUE(events_.emitted().empty());
  }
}

TEST_F(UpdateRunTest, InstallerSizeCapIsExactly256MiB) {
  // A body of exactly kInstallerCap bytes, which must pass; the limit is inclusive.
  const std::string exact(kInstallerCap, 'z');
  offer("0.2.0", exact, "0.2.0");
  run();
  EXPECT_EQ(main_statuses().back(), R"({"state":"ready","offer":{"version":"0.2.0","notes":""}})");
  auto pending = take_pending_update(*state_);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->installer.size(), kInstallerCap);
  // Frees this copy of 256 MiB before the next run downloads another one.
  pending.reset();

  state_->data.lock_even_if_poisoned()->status = UpdateStatus::idle();
  events_.clear();
  // The reason is "invalid" and not "signature": size is judged before the signature, which would
  // not match the longer body either.
  host_->append_extra_byte(kInstallerPath, true);  // one byte more, and still refused
  run();
  EXPECT_EQ(main_statuses().back(), R"({"state":"failed","reason":"invalid"})");
  EXPECT_FALSE(take_pending_update(*state_));
}

TEST_F(UpdateRunTest, AnInstallerAnswerOutside2xxIsDroppedUnread) {
  // Calls the download alone, without manifest or signature, so the sizes and the answer's status
  // decide the outcome.
  auto client = make_curl_http_client({"vq-test", std::chrono::seconds(20), std::chrono::seconds(20)},
                                      HttpTransferOptions{{}, dir_.path() / "ca.pem"});
  const std::string url = "https://" + host_->host() + kInstallerPath;
  constexpr size_t kCap = 1000;
  // The status is judged before the size. With a cap of 1000, a 404 of 5000 bytes is "offline"
  // while a 200 of the same size is "invalid", and a 200 of exactly 1000 bytes passes.
  struct Row {
    int status;
    size_t body_size;
    std::optional<UpdateFailReason> failure;
  };
  const Row rows[] = {
      {404, 5000, UpdateFailReason::kOffline},  // a long error page is not an installer over the cap
      {500, 10, UpdateFailReason::kOffline},
      {200, 5000, UpdateFailReason::kInvalid},
      {200, kCap, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " with " + std::to_string(row.body_size) + " bytes");
    host_->serve(kInstallerPath, std::string(row.body_size, 'e'));
    host_->answer_status(kInstallerPath, row.status);
    auto bytes = download_installer(*client, url, kCap);
    if (row.failure) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), *row.failure);
    } else {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), row.body_size);
    }
  }
}

// The stub installer records how it was started; the process that starts it must exit with 0.
// No other thread runs here, so the death tests may fork without re-running the test.
class StubInstallerTest : public ::testing::Test {
 protected:
  StubInstallerTest() {
    init_desktop_once();
    // In the fast style the child is forked at the statement and goes on with the state the test
    // has set up; the threadsafe style would start the test program again from the beginning.
    GTEST_FLAG_SET(death_test_style, "fast");
    marker_ = dir_.path() / "marker";
    // The variable is inherited through the forked child by the stub, which takes from it the path
    // to write to.
    environment_.set("VQ_STUB_MARKER", marker_.string());
    launcher_ = make_spawn_installer_launcher();
    services_.state = state_;
    services_.events = &events_;
    services_.clock = &clock_;
    services_.settings.endpoint = "https://127.0.0.1:9/quilex/beta/latest.json";
    services_.settings.public_key_text = tool_.key_text();
    services_.settings.current_version = "0.1.19";
    // A plain pointer that the services do not own; launcher_ keeps the object alive, and one test
    // puts a failing launcher in its place.
    services_.launcher = launcher_.get();
    services_.cache_root = [this] { return std::optional<fs::path>(dir_.path() / "cache"); };
    // Ends the forked child at once, without running exit handlers that belong to the test
    // program, and gives the code 0 that EXPECT_EXIT waits for.
    services_.exit_process = [] { std::_Exit(0); };
  }

  std::vector<std::string> main_statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events_.emitted())
      if (e.target == "main" && e.event == "update-status") out.push_back(e.payload.dump());
    return out;
  }

  // Leaves the state as a finished download does, with bytes, signature and "ready" in place and
  // no network used. The signature has to be genuine because update_install checks it again before
  // it uses the bytes.
  void make_pending(std::string_view script) {
    const std::string version = "0.2.0";
    put_pending_update(*state_, {{version, {}, "https://h/i.run", tool_.sign(script, "version:" + version)},
                                 bytes_of(script)});
    state_->data.lock_even_if_poisoned()->status = UpdateStatus::ready({version, ""});
  }

  // The marker's lines once the stub has written all of them (it runs detached).
  std::vector<std::string> marker_lines() {
    // Waits for the stub's last line rather than for the file, which the shell creates before
    // anything is in it. Gives up after 1000 x 10 ms, about ten seconds, and then returns what is
    // there, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 1000 && read_file(marker_).find("end") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    std::istringstream in(read_file(marker_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Writes its first argument, the permissions of its folder, its own permissions and "end", one
  // per line. A mode of 700 means that the owner alone may read, write or run it.
  static constexpr std::string_view kStub =
      "#!/bin/sh\n"
      "{ echo \"$1\"; stat -c %a \"$(dirname \"$0\")\"; stat -c %a \"$0\"; echo end; } > "
      "\"$VQ_STUB_MARKER\"\n";
  testing::TempFolder dir_{"vq-update"};
  MinisignTool tool_{dir_.path() / "keys"};
  std::shared_ptr<UpdateState> state_ = std::make_shared<UpdateState>(true);
  RecordingEventSink events_;
  ManualClock clock_;
  UpdateServices services_;
  fs::path marker_;
  testing::ScopedEnvironment environment_;
  std::unique_ptr<InstallerLauncher> launcher_;
};

TEST_F(StubInstallerTest, UpdateInstallStartsTheInstallerPassiveAndExits) {
  make_pending(kStub);
  // The statement runs in a forked child, so the exit does not end the test program, and the stub
  // outlives the child that started it.
  EXPECT_EXIT((void)update_install(services_), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(marker_lines(), (std::vector<std::string>{"--passive", "700", "700", "end"}));
}

TEST_F(StubInstallerTest, ExitPathInstallsAWaitingUpdateAndNothingWithout) {
  make_pending(kStub);
  // The steps of a program exit: take what waits, if anything, and install it.
  auto exit_path = [this] {
    if (auto pending = take_pending_update(*state_)) (void)install_pending_update(services_, *pending);
  };
  EXPECT_EXIT(exit_path(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(marker_lines().front(), "--passive");

  // The child emptied its own copy of the state, so here the update still waits and is taken by
  // hand before the second call. marker_lines() has already seen "end", so the stub will not write
  // the file again.
  fs::remove(marker_);
  (void)take_pending_update(*state_);
  exit_path();  // nothing waits: returns, nothing runs
  EXPECT_FALSE(fs::exists(marker_));
  // Taking the update does not touch the status, which still says "ready".
  EXPECT_EQ(current_update_status(*state_), UpdateStatus::ready({"0.2.0", ""}));
}

// From the page the installer is written before the answer, and only its start waits for the exit,
// which drains the user's data first.
TEST_F(StubInstallerTest, UpdateInstallWithAnExitPathLeavesOnlyTheStartToIt) {
  make_pending(kStub);
  int exits = 0;
  // Setting this callback makes update_install write the file and ask for the exit, instead of
  // starting the installer itself. Here it just counts the requests.
  services_.install_at_exit = [&exits] { ++exits; };
  auto answered = update_install(services_);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(fs::exists(marker_));
  // The update has been put back for the exit path, now with the path of the written installer in
  // it.
  auto waiting = take_pending_update(*state_);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->release.version, "0.2.0");
  ASSERT_TRUE(waiting->written);
  EXPECT_TRUE(fs::is_regular_file(*waiting->written));
  // The file lies two levels down: the program's cache folder, then a folder for this one
  // installer.
  EXPECT_EQ(waiting->written->parent_path().parent_path(), dir_.path() / "cache" / "velmora-quilex");
  EXPECT_EXIT((void)install_pending_update(services_, *waiting), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(marker_lines(), (std::vector<std::string>{"--passive", "700", "700", "end"}));
}

// Writes past `bytes` fail (EFBIG) while it is held, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; with the signal ignored the write returns an
    // error that the code under test can handle.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Lowers the soft limit alone. The hard limit stays as it was, so the destructor can raise the
    // soft one again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored after the limit, so that no write can meet the low limit while the signal is deadly
    // again.
    std::signal(SIGXFSZ, saved_signal_);
  }
  // A copy would restore the saved values a second time, possibly in the middle of another limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

// A cache folder that cannot take the installer, or a disk too full to hold it: the page is told,
// the status says "failed" with the reason ("other": the connection is not to blame), and nothing
// waits for the exit.
TEST_F(StubInstallerTest, UpdateInstallThatCannotWriteTheInstallerFailsBeforeTheExit) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
    std::string reason;
  };
  const fs::path cache = dir_.path() / "cache";
  // Optional, so that one row can switch the limit on and the loop can lift it straight after the
  // call.
  std::optional<FileSizeLimit> full_disk;
  // The row that replaces cache_root stays last, because the loop does not set it back.
  const Row rows[] = {
      {"a cache folder that is a file", [&] { write_file(cache, "not a folder"); }, "other"},
      {"a disk that takes no more bytes", [&] { full_disk.emplace(1); }, "other"},
      {"no cache folder at all", [&] { services_.cache_root = [] { return std::optional<fs::path>(); }; },
       "other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Also removes the plain file that the first row leaves in the folder's place, which would
    // make the next row fail for the wrong reason.
    fs::remove_all(cache);
    events_.clear();
    // Comes before the spoiling, since signing writes files itself and would fail under a limit of
    // one byte.
    make_pending(kStub);
    row.spoil();
    int exits = 0;
    services_.install_at_exit = [&exits] { ++exits; };
    auto answered = update_install(services_);
    // Lifted as soon as the call is over: the limit holds for the whole process and the commands
    // it starts, the signing for a next row included.
    full_disk.reset();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, row.reason);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(main_statuses(),
              std::vector<std::string>{R"({"state":"failed","reason":")" + row.reason + R"("})"});
    EXPECT_FALSE(take_pending_update(*state_));
    EXPECT_FALSE(fs::exists(marker_));
  }
}

class FailingLauncher final : public InstallerLauncher {
 public:
  // Fails after the installer has been written, so the test can see what is cleaned up. It also
  // keeps the process alive, as a start that worked would lead to exit_process.
  Result<void> start(const fs::path&, const std::vector<std::string>&) override {
    return Error(ErrorCode::kIo, "could not start");
  }
};

TEST_F(StubInstallerTest, AFailedStartLeavesNoFolderAndTheNextStartClearsEarlierOnes) {
  FailingLauncher failing;
  services_.launcher = &failing;
  make_pending(kStub);
  auto answered = update_install(services_);
  ASSERT_FALSE(answered);
  // The launcher's own text is replaced by the reason, the same word the status carries.
  EXPECT_EQ(answered.error().message, "other");
  EXPECT_EQ(main_statuses(), std::vector<std::string>{R"({"state":"failed","reason":"other"})"});
  const fs::path parent = dir_.path() / "cache" / "velmora-quilex";
  ASSERT_TRUE(fs::is_directory(parent));
  // The folder made for this installer is gone, while its parent stays.
  EXPECT_TRUE(fs::is_empty(parent));

  // Folders of earlier installs go; anything else there, and what a link points to, stays.
  fs::create_directories(parent / "update-a1B2c3");
  write_file(parent / "update-a1B2c3" / installer_name("quilex"), "old");
  fs::create_directories(parent / "WebKitCache");
  fs::create_directories(dir_.path() / "outside");
  write_file(dir_.path() / "outside" / "keep", "x");
  // A link with a name like that of an installer folder: clearing must not follow it and delete
  // what lies outside the cache.
  fs::create_directory_symlink(dir_.path() / "outside", parent / "update-zzzzzz");
  // Takes the cache root, not the program's folder below it.
  remove_earlier_installer_folders(dir_.path() / "cache");
  EXPECT_FALSE(fs::exists(parent / "update-a1B2c3"));
  EXPECT_TRUE(fs::is_directory(parent / "WebKitCache"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside" / "keep"));
}

TEST_F(StubInstallerTest, ACorruptedDownloadFailsSignatureThenNothingWaits) {
  make_pending(kStub);
  {
    auto data = state_->data.lock_even_if_poisoned();
    // Changes the bytes after they were signed. The inner block releases the lock before
    // update_install, which has to take it itself.
    data->pending->installer.back() ^= 0x01;
  }
  EXPECT_EQ(update_install(services_).error().message, "signature");
  EXPECT_EQ(main_statuses(), std::vector<std::string>{R"({"state":"failed","reason":"signature"})"});
  events_.clear();
  // The failed attempt has used up the pending update, so a second one finds nothing, answers
  // "other" and sends no status.
  EXPECT_EQ(update_install(services_).error().message, "other");
  EXPECT_TRUE(events_.emitted().empty());
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace vq::update
