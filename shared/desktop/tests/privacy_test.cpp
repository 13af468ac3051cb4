// The consents file, the consent gate, the privacy commands and the consents synchronisation.
#include <gtest/gtest.h>

#include "privacy_fixture.h"
#include "vq/desktop/init.h"
#include "vq/desktop/privacy/consents_sync.h"
#include "vq/desktop/privacy/privacy_commands.h"
#include "vq/desktop/product.h"

namespace vq::privacy {
namespace {

using nlohmann::json;

// Runs one command the way a caller would reach it. The payload is turned into text and read back
// by the project's own JSON parser, so argument errors come from real CommandArgs checks and not
// from the test's json value.
CommandResult call(CommandResult (*command)(PrivacyState&, account::AccountState&, const CommandArgs&),
                   PrivacyState& privacy, account::AccountState& account, const char* name,
                   const json& payload = json::object()) {
  auto value = json::parse(payload.dump());
  auto parsed = vq::json::parse(payload.dump());
  EXPECT_TRUE(parsed);
  // The arguments are built from parsed, which stays in scope until the command has returned.
  CommandArgs args(name, *parsed);
  return command(privacy, account, args);
}

// Takes the three choices in the order usage statistics, error reports, surveys; the tables below
// list their flags in the same order.
CommandResult save(PrivacyState& privacy, account::AccountState& account, bool usage, bool errors,
                   bool surveys) {
  return call(privacy_save, privacy, account, "privacy_save",
              {{"usageStats", usage}, {"errorReports", errors}, {"surveys", surveys}});
}

// Builds the insert body expected for these changes. Key order within a row does not matter when
// json values are compared, but the array order does, so callers list purposes in the order the
// command sends them.
json rows(std::vector<std::pair<std::string, bool>> changes) {
  json out = json::array();
  for (auto& [purpose, granted] : changes)
    out.push_back({{"account_id", kAccountId},
                   {"device_id", kDeviceId},
                   {"granted", granted},
                   {"notice_version", "2026-01"},
                   {"purpose", purpose}});
  return out;
}

// Each row writes one file text and asks whether load_consents accepts it for a given identity.
// Refused content comes back as an absent record, so a damaged or foreign file counts as no
// decision made.
TEST_F(PrivacyTest, ConsentsFileIsReadOnlyWhenItFitsTheAccount) {
  const std::string id = kAccountId;
  // Builds the object form of the record. The extra text lands between the closing quote of the
  // notice version and the closing brace, so it has to start with a comma to add a member.
  auto obj = [&](const std::string& extra = "", const std::string& notice = "2026-01",
                 const std::string& acc = "") {
    return R"({"account_id":")" + (acc.empty() ? id : acc) +
           R"(","usage_stats":true,"error_reports":false,"surveys":true,"notice_version":")" + notice + "\"" +
           extra + "}";
  };
  // The pad string is left open on purpose: the brace that obj appends becomes its first
  // character, and the next line fills it up and closes it.
  std::string padded = obj(R"(,"unsynced":[],"pad":")");
  // The 2 taken off leaves room for the final quote and brace, so the total is padded.size() +
  // (2048 - padded.size() - 2) + 2 = 2048 bytes, the largest size that still loads.
  std::string exact = padded + std::string(2048 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 2048u);
  struct Row {
    std::string name;
    std::string text;
    bool present;
    // The notice version the account asks for. With nullopt the file may carry another version,
    // but it still has to be 1 to 50 bytes long.
    std::optional<std::string> identity_notice = std::string("2026-01");
    // The account of the session, compared with the id in the file. The defaults let a row name
    // only what it changes.
    std::string identity_account = kAccountId;
  };
  // Several rows pin down rules that are easy to loosen by accident. Ids are compared letter for
  // letter, so the same UUID in another case belongs to another account, and an id that is not a
  // UUID fails even when both sides agree. A repeated member refuses the whole file, while a
  // purpose repeated inside unsynced does not. The positional array form takes five elements, or
  // six with the unsynced list. The oversized rows are well-formed JSON, so size alone refuses
  // them.
  std::vector<Row> table = {
      {"plain object", obj(), true},
      {"exactly 2048 bytes", exact, true},
      {"2049 bytes", exact.substr(0, 2046) + "x\"}", false},
      {"2049 bytes valid", exact.substr(0, 2046) + "xx\"}", false},
      {"unknown member skipped", obj(R"(,"other":{"deep":[1,2]})"), true},
      {"unsynced list", obj(R"(,"unsynced":["surveys","surveys"])"), true},
      {"unsynced with wrong case", obj(R"(,"unsynced":["Surveys"])"), false},
      {"unsynced unknown purpose", obj(R"(,"unsynced":["voice"])"), false},
      {"unsynced not an array", obj(R"(,"unsynced":"surveys")"), false},
      {"member given twice", obj(R"(,"surveys":false)"), false},
      {"null flag",
       R"({"account_id":")" + id +
           R"(","usage_stats":null,"error_reports":false,"surveys":true,"notice_version":"v"})",
       false},
      {"missing member",
       R"({"account_id":")" + id + R"(","usage_stats":true,"error_reports":false,"notice_version":"v"})",
       false},
      {"array of five", R"([")" + id + R"(",true,false,true,"2026-01"])", true},
      {"array of six", R"([")" + id + R"(",true,false,true,"2026-01",["usage_stats"]])", true},
      {"array of seven", R"([")" + id + R"(",true,false,true,"2026-01",[],1])", false},
      {"empty file", "", false},
      {"null", "null", false},
      {"trailing text", obj() + "x", false},
      {"surrounding whitespace", " \n" + obj() + "\t\r\n", true},
      {"other account", obj("", "2026-01", "7f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"), false},
      {"account id not uuid", obj("", "2026-01", "not-a-uuid"), false, std::string("2026-01"), "not-a-uuid"},
      {"upper-case id, lower-case session", obj("", "2026-01", "6F1C2D3E-4B5A-4C6D-8E7F-0A1B2C3D4E5F"),
       false},
      {"upper-case id, same session", obj("", "2026-01", "6F1C2D3E-4B5A-4C6D-8E7F-0A1B2C3D4E5F"), true,
       std::string("2026-01"), "6F1C2D3E-4B5A-4C6D-8E7F-0A1B2C3D4E5F"},
      {"other notice version", obj("", "2025-06"), false},
      {"any notice when the account has none", obj("", "2025-06"), true, std::nullopt},
      {"empty notice version", obj("", ""), false, std::nullopt},
      {"notice of 50 bytes", obj("", std::string(50, 'n')), true, std::nullopt},
      {"notice of 51 bytes", obj("", std::string(51, 'n')), false, std::nullopt},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    write_file(row.text);
    // Only the account id and the notice version decide here; the two optional fields between them
    // stay empty.
    PrivacyIdentity identity{row.identity_account, std::nullopt, std::nullopt, row.identity_notice};
    auto record = load_consents(privacy_->consents_path(), identity);
    EXPECT_EQ(record.has_value(), row.present);
  }
  // The table checks only whether a record loads. This checks the values too, using the array
  // form, where position alone says which flag is which and the sixth element becomes the unsynced
  // list in its given order.
  write_file(R"([")" + id + R"(",true,false,true,"2026-01",["usage_stats","surveys"]])");
  auto record = load_consents(privacy_->consents_path(), {id, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(record);
  EXPECT_EQ(
      *record,
      (Consents{id, true, false, true, "2026-01", {ConsentPurpose::kUsageStats, ConsentPurpose::kSurveys}}));
}

// Covers both outcomes of a save: the exact bytes and file mode on success, and an untouched
// previous file on failure.
TEST_F(PrivacyTest, SaveWritesTheCompactRecordAndKeepsTheOldFileOnFailure) {
  auto record = stored(true, false, true, {ConsentPurpose::kErrorReports});
  ASSERT_TRUE(save_consents(privacy_->consents_path(), record));
  // The text is compared byte for byte, so a changed member order or added whitespace fails here
  // even though the result would still load.
  EXPECT_EQ(
      read_file(),
      std::string(R"({"account_id":")") + kAccountId +
          R"(","usage_stats":true,"error_reports":false,"surveys":true,"notice_version":"2026-01","unsynced":["error_reports"]})");
  // The record is written through this temporary path, and nothing may remain there after a
  // successful save.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "privacy-consents.tmp"));
  // The mask drops the bits outside owner, group and others. What is left has to be exactly read
  // and write for the owner, so other users of the machine cannot read the choices.
  EXPECT_EQ((std::filesystem::status(privacy_->consents_path()).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::string before = read_file();
  // A temporary path that cannot be created (a folder with content) fails even for root.
  std::filesystem::create_directories(folder_ / "privacy-consents.tmp" / "x");
  auto failed = save_consents(privacy_->consents_path(), stored(false, false, false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "storage");
  // The failed call carried different flags, so equal content shows that the old record was
  // neither replaced nor cut short.
  EXPECT_EQ(read_file(), before);
}

// apply_revocations yields the record to keep when changes could not be delivered: refusals take
// effect locally at once and wait in unsynced, while grants are left out.
TEST(ApplyRevocationsTest, KeepsGrantsAndAddsRevocationsOnce) {
  // One refusal and one grant. Only the refusal may alter the record, because a grant counts only
  // once the server has it.
  std::vector<ConsentChange> changes = {{ConsentPurpose::kUsageStats, false},
                                        {ConsentPurpose::kSurveys, true}};
  // Error reports is already waiting. Usage statistics is switched off and appended behind it,
  // giving the list error reports, usage statistics; surveys is not added.
  Consents all{kAccountId, true, true, true, "v", {ConsentPurpose::kErrorReports}};
  EXPECT_EQ(
      apply_revocations(all, changes),
      (Consents{
          kAccountId, false, true, true, "v", {ConsentPurpose::kErrorReports, ConsentPurpose::kUsageStats}}));
  // Usage statistics is already waiting here, so the same refusal must not list it a second time.
  Consents listed{kAccountId, true, true, true, "v", {ConsentPurpose::kUsageStats}};
  EXPECT_EQ(apply_revocations(listed, changes).unsynced, std::vector{ConsentPurpose::kUsageStats});
}

// A malformed analytics id does not cost the user the whole identity: the account id remains
// usable for consents, and only what needs the analytics id is held back.
TEST_F(PrivacyTest, IdentityDropsAnAnalyticsIdThatIsNotUuidShaped) {
  // Nobody is signed in yet, so there is no identity at all.
  EXPECT_FALSE(privacy_identity(*account_));
  // The three bad shapes are an id missing its first character, one with an underscore where a
  // hyphen belongs, and an empty one.
  for (std::string bad : {std::string(kAnalyticsId).substr(1),
                          std::string("0b9a8c7d_6e5f-4a3b-9c2d-1e0f9a8b7c6d"), std::string()}) {
    SCOPED_TRACE(bad);
    sign_in(bad);
    auto identity = privacy_identity(*account_);
    ASSERT_TRUE(identity);
    EXPECT_FALSE(identity->analytics_id);
    EXPECT_EQ(identity->account_id, kAccountId);
  }
}

// require_consent checks the account first, then the stored consent, then the analytics id. The
// rows that fail two checks at once show the order: without consent and without an analytics id
// the answer is no_consent, not not_ready.
TEST_F(PrivacyTest, GateRefusesInItsOrder) {
  struct Row {
    std::string name;
    bool signed_in;
    std::optional<Consents> record;
    bool analytics_id;
    std::string expected;  // empty: granted
  };
  std::vector<Row> table = {
      {"signed out", false, stored(true, true, true), true, "not_ready"},
      {"undecided", true, std::nullopt, true, "no_consent"},
      {"undecided without analytics id", true, std::nullopt, false, "no_consent"},
      {"not granted", true, stored(true, true, false), true, "no_consent"},
      {"not granted without analytics id", true, stored(true, true, false), false, "no_consent"},
      {"granted without analytics id", true, stored(false, false, true), false, "not_ready"},
      {"granted", true, stored(false, false, true), true, ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Account and file are both reset, since a session or record left by the previous row would
    // change which check refuses first.
    account_->lock()->reset_to_signed_out();
    std::filesystem::remove(privacy_->consents_path());
    if (row.signed_in) sign_in(row.analytics_id ? std::optional<std::string>(kAnalyticsId) : std::nullopt);
    // The record is saved even for the signed-out row, so that its refusal can come only from the
    // missing account.
    if (row.record) {
      ASSERT_TRUE(save_consents(privacy_->consents_path(), *row.record));
    }
    // Rows grant or withhold surveys on its own. With the other two purposes on and surveys off
    // the gate still refuses, so consent for one purpose never stands in for another.
    auto gate = require_consent(*account_, *privacy_, ConsentPurpose::kSurveys);
    if (row.expected.empty()) {
      ASSERT_TRUE(gate);
      // A granted gate hands back the identity, so the caller gets the analytics id without
      // looking it up again.
      EXPECT_EQ(gate->analytics_id, kAnalyticsId);
    } else {
      ASSERT_FALSE(gate);
      EXPECT_EQ(gate.error().message, row.expected);
    }
  }
}

TEST_F(PrivacyTest, StatusAndSaveWithoutAnAccount) {
  // No token is passed, which is what makes the status report configured as false.
  make_privacy(std::nullopt, "http://127.0.0.1:9");
  auto status = call(privacy_status, *privacy_, *account_, "privacy_status");
  ASSERT_TRUE(status);
  // Status is not an error when signed out. It answers with decided false, the flags off and the
  // unknown values as null, so a caller can always read the same members.
  EXPECT_EQ(
      status->dump(),
      R"({"configured":false,"decided":false,"usageStats":false,"errorReports":false,"surveys":false,"noticeVersion":null,"analyticsId":null})");
  auto saved = save(*privacy_, *account_, true, true, true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "not_ready");
  // Two arguments are wrong: errorReports is missing and surveys is a number. The missing key is
  // the one reported, and it is reported ahead of not_ready, so arguments are checked before the
  // account.
  auto missing =
      call(privacy_save, *privacy_, *account_, "privacy_save", {{"usageStats", true}, {"surveys", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().message,
      "invalid args `errorReports` for command `privacy_save`: command privacy_save missing required key "
      "errorReports");
}

// privacy_save compares the wanted flags with the stored record and sends the differences in one
// insert. If that fails, refusals are kept locally and listed as unsynced, while grants are
// dropped. An existing record with at least one refusal among the changes still gives success; a
// failed change made only of grants returns the error.
TEST_F(PrivacyTest, SaveSendsChangesAndKeepsOnlyRevocationsItCouldNotDeliver) {
  using P = ConsentPurpose;
  struct Row {
    std::string name;
    // Absent means the user has not decided yet, in which case all three purposes are sent,
    // refusals included.
    std::optional<Consents> before;
    std::array<bool, 3> wanted;
    // The HTTP status the fake service gives to the insert; 0 stands for a service that cannot be
    // reached.
    int insert_status;
    json sent;                      // rows of the one insert; null: no insert
    std::optional<Consents> after;  // the file afterwards
    std::string error;              // empty: the command succeeds
  };
  // A first decision has nothing to fall back on: if it contains a grant and cannot be delivered,
  // no file is written and the error is returned, but a refusal of everything is stored with all
  // three purposes unsynced. When a grant and a refusal fail together on an existing record,
  // surveys stays off and keeps its pending refusal, and usage statistics joins the list. Saving
  // unchanged flags sends nothing, even with a refusal pending; that is left to the
  // synchronisation.
  std::vector<Row> table = {
      {"first save accepted",
       std::nullopt,
       {true, false, true},
       201,
       rows({{"usage_stats", true}, {"error_reports", false}, {"surveys", true}}),
       stored(true, false, true),
       ""},
      {"first save unreachable",
       std::nullopt,
       {true, false, true},
       0,
       rows({{"usage_stats", true}, {"error_reports", false}, {"surveys", true}}),
       std::nullopt,
       "network"},
      {"first refusal of everything unreachable",
       std::nullopt,
       {false, false, false},
       0,
       rows({{"usage_stats", false}, {"error_reports", false}, {"surveys", false}}),
       stored(false, false, false, {P::kUsageStats, P::kErrorReports, P::kSurveys}),
       ""},
      {"revocation answered 503",
       stored(true, true, true),
       {false, true, true},
       503,
       rows({{"usage_stats", false}}),
       stored(false, true, true, {P::kUsageStats}),
       ""},
      {"grant and revocation unreachable",
       stored(true, false, false, {P::kSurveys}),
       {false, false, true},
       0,
       rows({{"usage_stats", false}, {"surveys", true}}),
       stored(false, false, false, {P::kSurveys, P::kUsageStats}),
       ""},
      {"grant and revocation accepted",
       stored(true, false, false, {P::kSurveys}),
       {false, false, true},
       201,
       rows({{"usage_stats", false}, {"surveys", true}}),
       stored(false, false, true),
       ""},
      {"nothing changed",
       stored(true, false, false, {P::kErrorReports}),
       {true, false, false},
       0,
       nullptr,
       stored(true, false, false, {P::kErrorReports}),
       ""},
      {"single grant rejected",
       stored(false, false, false),
       {false, true, false},
       422,
       rows({{"error_reports", true}}),
       stored(false, false, false),
       "rejected"},
      {"grant answered 429",
       stored(false, false, false),
       {true, false, false},
       429,
       rows({{"usage_stats", true}}),
       stored(false, false, false),
       "rate_limited"},
  };
  sign_in();
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Saving an absent record is not possible, so the file is removed for rows that start
    // undecided.
    std::filesystem::remove(privacy_->consents_path());
    if (row.before) {
      ASSERT_TRUE(save_consents(privacy_->consents_path(), *row.before));
    }
    service_->requests.clear();
    service_->insert_status = row.insert_status;
    // A cached survey is planted so that the check at the end of the loop can tell whether the
    // save cleared it.
    privacy_->lock_cache()->survey = Survey{};
    auto reply = save(*privacy_, *account_, row.wanted[0], row.wanted[1], row.wanted[2]);
    auto inserts = service_->inserted_rows();
    if (row.sent.is_null()) {
      EXPECT_TRUE(inserts.empty());
    } else {
      ASSERT_EQ(inserts.size(), 1u);
      EXPECT_EQ(inserts[0], row.sent);
    }
    // Compared before the error branch, so rows that fail also prove what happened to the file.
    EXPECT_EQ(current(), row.after);
    if (!row.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, row.error);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["decided"], true);
    // The reply reports what was stored, not what was asked for. With a grant and a refusal
    // unreachable, surveys was wanted as true but comes back false.
    EXPECT_EQ((*reply)["usageStats"], row.after->usage_stats);
    EXPECT_EQ((*reply)["surveys"], row.after->surveys);
    EXPECT_EQ((*reply)["noticeVersion"], "2026-01");
    EXPECT_EQ((*reply)["analyticsId"], kAnalyticsId);
    // A cached survey may outlive the save only while surveys are allowed.
    EXPECT_EQ(privacy_->lock_cache()->survey.has_value(), row.after->surveys);
  }
}

// A missing device id and a malformed one such as device-1 both become null; the row is still
// produced, so the consent itself is not lost.
TEST_F(PrivacyTest, RowsCarryNullForADeviceIdThatIsNotUuidShaped) {
  std::vector<ConsentChange> one = {{ConsentPurpose::kSurveys, true}};
  EXPECT_EQ(consent_rows(kAccountId, "v", std::nullopt, one).dump(),
            std::string(R"([{"account_id":")") + kAccountId +
                R"(","device_id":null,"granted":true,"notice_version":"v","purpose":"surveys"}])");
  EXPECT_TRUE(consent_rows(kAccountId, "v", std::string("device-1"), one)[0]["device_id"].is_null());
}

// sync_consents reads the server's rows, takes over refusals from them, and then sends pending
// local refusals that the server does not show yet. Neither direction ever switches a purpose on.
TEST_F(PrivacyTest, SyncTakesOverServerRevocationsAndDeliversPendingOnes) {
  using P = ConsentPurpose;
  struct Row {
    std::string name;
    Consents before;
    std::string server;
    int select_status;
    int insert_status;
    json sent;  // null: no insert
    Consents after;
  };
  // Rows arrive newest first, and the first valid one for a purpose decides. Wrong case, a text or
  // null flag and a bare number are passed over, so the older valid refusal behind them still
  // counts. When only part of the pending list is missing on the server, only that part is sent;
  // success clears the whole list, and failure keeps it whole, including the part the server
  // already has. A failed select stops before any insert.
  std::vector<Row> table = {
      {"server revocations taken over", stored(true, true, true),
       R"([{"purpose":"usage_stats","granted":false},{"purpose":"error_reports","granted":true},{"purpose":"surveys","granted":false}])",
       200, 201, nullptr, stored(false, true, false)},
      {"server grant never turns a refusal on", stored(false, false, false),
       R"([{"purpose":"usage_stats","granted":true},{"purpose":"surveys","granted":true}])", 200, 201,
       nullptr, stored(false, false, false)},
      {"pending revocation delivered", stored(true, true, false, {P::kSurveys}),
       R"([{"purpose":"surveys","granted":true}])", 200, 201, rows({{"surveys", false}}),
       stored(true, true, false)},
      {"select fails", stored(true, true, false, {P::kSurveys}), "", 0, 201, nullptr,
       stored(true, true, false, {P::kSurveys})},
      {"insert fails", stored(true, true, false, {P::kSurveys}), R"([{"purpose":"surveys","granted":true}])",
       200, 500, rows({{"surveys", false}}), stored(true, true, false, {P::kSurveys})},
      {"only what the server lacks", stored(false, false, true, {P::kUsageStats, P::kErrorReports}),
       R"([{"purpose":"usage_stats","granted":false}])", 200, 201, rows({{"error_reports", false}}),
       stored(false, false, true)},
      {"failed delivery keeps the whole list", stored(false, false, true, {P::kUsageStats, P::kErrorReports}),
       R"([{"purpose":"usage_stats","granted":false}])", 200, 0, rows({{"error_reports", false}}),
       stored(false, false, true, {P::kUsageStats, P::kErrorReports})},
      {"malformed rows do not hide older ones", stored(true, true, true),
       R"([{"purpose":"Usage_stats","granted":false},{"purpose":"usage_stats","granted":"false"},{"purpose":"usage_stats","granted":null},5,{"purpose":"usage_stats","granted":false}])",
       200, 201, nullptr, stored(false, true, true)},
      {"reply not an array", stored(true, true, true), R"({"purpose":"usage_stats","granted":false})", 200,
       201, nullptr, stored(true, true, true)},
  };
  sign_in();
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(save_consents(privacy_->consents_path(), row.before));
    service_->requests.clear();
    service_->consents_reply = row.server;
    service_->select_status = row.select_status;
    service_->insert_status = row.insert_status;
    privacy_->lock_cache()->survey = Survey{};
    status_emitted_ = 0;
    sync_consents(*privacy_, *account_);
    auto inserts = service_->inserted_rows();
    if (row.sent.is_null()) {
      EXPECT_TRUE(inserts.empty());
    } else {
      ASSERT_EQ(inserts.size(), 1u);
      EXPECT_EQ(inserts[0], row.sent);
    }
    EXPECT_EQ(current(), row.after);
    // The whole record is compared, so delivering a pending refusal counts as a change even when
    // no flag moves.
    bool changed = row.after != row.before;
    EXPECT_EQ(status_emitted_, changed ? 1 : 0);
    // The cached survey goes only when the record changed and surveys are off. An unchanged record
    // leaves the cache alone, even with surveys off.
    EXPECT_EQ(privacy_->lock_cache()->survey.has_value(), !(changed && !row.after.surveys));
  }
  ASSERT_FALSE(service_->requests.empty());
  // The list was cleared for each row, so this is the select of the last one. The descending order
  // matters: the newest row per purpose is taken as the current answer.
  EXPECT_EQ(service_->requests[0].url, std::string("http://127.0.0.1:9/rest/v1/consents?account_id=eq.") +
                                           kAccountId +
                                           "&select=purpose,granted&order=created_at.desc&limit=100");
}

// The bound counts rows examined, not rows that were valid, and holds even if the server returns
// more than the query's limit.
TEST_F(PrivacyTest, SyncExaminesAtMostFiveHundredRows) {
  sign_in();
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(true, true, true)));
  json reply = json::array();
  // A text flag is invalid, so these 500 rows settle nothing and the search would go on without
  // the bound.
  for (int i = 0; i < 500; ++i) reply.push_back({{"purpose", "usage_stats"}, {"granted", "x"}});
  // Row 501 is a valid refusal. If it were examined, surveys would be switched off and the
  // comparison below would fail.
  reply.push_back({{"purpose", "surveys"}, {"granted", false}});
  service_->consents_reply = reply.dump();
  sync_consents(*privacy_, *account_);
  EXPECT_EQ(current(), stored(true, true, true));
}

// Follows one refusal through both halves: the save stores it as unsynced, the next sync delivers
// it, and a later sync has nothing left to send.
TEST_F(PrivacyTest, RevocationThatFailedToSendIsDeliveredByTheNextSync) {
  sign_in();
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(true, true, true)));
  service_->insert_status = 0;
  ASSERT_TRUE(save(*privacy_, *account_, true, false, true));
  EXPECT_EQ(current(), stored(true, false, true, {ConsentPurpose::kErrorReports}));

  service_->requests.clear();
  service_->insert_status = 201;
  // The server still shows the old grant. The pending local refusal has to win over it and be
  // sent.
  service_->consents_reply = R"([{"purpose":"error_reports","granted":true}])";
  sync_consents(*privacy_, *account_);
  auto inserts = service_->inserted_rows();
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0], rows({{"error_reports", false}}));
  EXPECT_EQ(current(), stored(true, false, true));

  service_->requests.clear();
  // The server now agrees and the unsynced list is empty, so no second insert may follow.
  service_->consents_reply = R"([{"purpose":"error_reports","granted":false}])";
  sync_consents(*privacy_, *account_);
  EXPECT_TRUE(service_->inserted_rows().empty());
}

// The first call has no account and the second has an account but no record. Neither may use the
// network or use up the single app_opened event, which a later complete run still needs.
TEST_F(PrivacyTest, SyncWithoutReadyAccountOrRecordDoesNothing) {
  sync_consents(*privacy_, *account_);
  sign_in();
  sync_consents(*privacy_, *account_);
  EXPECT_TRUE(service_->requests.empty());
  EXPECT_FALSE(privacy_->lock_cache()->app_opened_sent);
}

// Two workers may run both syncs at the same time, so the once-only mark for app_opened has to
// hold across threads.
TEST_F(PrivacyTest, TwoSyncsBackToBackSendAppOpenedOnce) {
  LocalAnalyticsService analytics;
  ASSERT_TRUE(analytics.running());
  // The service has to be running first, because its address is passed in here.
  make_privacy(kTestToken, analytics.url());
  sign_in();
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(true, false, false)));
  TaskPool pool("sync", 2);
  spawn_consents_sync(pool, *privacy_, *account_);
  spawn_consents_sync(pool, *privacy_, *account_);
  // Both runs have to finish before the captures are read, or a late second event would go
  // unnoticed.
  pool.join();
  auto captures = analytics.captures();
  ASSERT_EQ(captures.size(), 1u);
  // The event identifies the user by the analytics id and not by the account id, and turns off
  // location lookup and person profiles.
  EXPECT_EQ(
      captures[0]["body"].get<std::string>(),
      std::string(R"({"api_key":"phc_test_token","distinct_id":")") + kAnalyticsId +
          R"(","event":"app_opened","properties":{"$geoip_disable":true,"$process_person_profile":false,"app_version":"1.2.3","os":"linux"}})");
}

// The first sync marks app_opened as done although usage statistics are refused. Consent given
// later in the same run therefore does not send the event after the fact.
TEST_F(PrivacyTest, AppOpenedIsUsedUpByARunWithoutConsent) {
  LocalAnalyticsService analytics;
  ASSERT_TRUE(analytics.running());
  make_privacy(kTestToken, analytics.url());
  sign_in();
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(false, false, false)));
  sync_consents(*privacy_, *account_);
  // The grant has to succeed; otherwise the missing event below would only show that consent was
  // still absent.
  ASSERT_TRUE(save(*privacy_, *account_, true, false, false));
  sync_consents(*privacy_, *account_);
  EXPECT_TRUE(analytics.captures().empty());
}

TEST(PrivacyHttpOptionsTest, TwentySecondsForTheWholeRequestAndNoConnectLimit) {
  // Product data is set up once per process, and another test in the same binary may already have
  // done it.
  if (!velmora_desktop::initialized())
    velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
  const HttpClientOptions options = privacy_http_options();
  EXPECT_EQ(options.user_agent, "velmora-quilex/" + std::string(velmora_desktop::product().version));
  EXPECT_EQ(options.timeout, std::chrono::seconds(20));
  // Zero means no separate limit for connecting; the 20 seconds for the whole request still bound
  // it.
  EXPECT_EQ(options.connect_timeout, std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace vq::privacy
