/*
 * These tests check the embedded web assets from the table through to the content policy, reading
 * files with the same resolve_asset call throughout. The asset tests start from web_assets(), look
 * up a path, and compare the decompressed bytes, media type or error with what the table records.
 * One test follows references from the page to its script and on to the catalogs, so a renamed
 * file shows up as a missing entry. The policy tests compare whole strings, which pins directive
 * order and spacing as well as content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "vq/platform/assets.h"
#include "vq/platform/shell.h"
#include "vq/web/assets.h"

namespace {

// A failed lookup and an empty file both come back as an empty string. Callers therefore need a
// check that fails on empty text, such as the page assertion or the catalog count.
std::string content_of(std::string_view path) {
  auto served = vq::platform::resolve_asset(vq::app::web_assets(), path);
  return served ? std::string(served->bytes.begin(), served->bytes.end()) : std::string();
}

// True needs more than a matching path: an entry whose data fails to decompress to its recorded
// size also gives false.
bool in_table(std::string_view path) {
  return vq::platform::resolve_asset(vq::app::web_assets(), path).has_value();
}

// Cuts at the last dot and keeps it, so "/assets/a.b.js" gives ".js". A path without a dot gives
// an empty string.
std::string extension(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

TEST(WebAssetsTest, TableHoldsThePageAndEveryFileDecompressesToItsSize) {
  // A new kind of file needs a row here, as well as a count below.
  const std::map<std::string, std::string> media = {{".html", "text/html"},
                                                    {".js", "text/javascript"},
                                                    {".css", "text/css"},
                                                    {".woff2", "font/woff2"},
                                                    {".webp", "image/webp"}};
  std::map<std::string, int> kinds;
  for (const vq::EmbeddedAsset& a : vq::app::web_assets()) {
    SCOPED_TRACE(std::string(a.path));
    auto served = vq::platform::resolve_asset(vq::app::web_assets(), a.path);
    ASSERT_TRUE(served.has_value()) << served.error().message;
    EXPECT_EQ(served->bytes.size(), a.size);
    // Must stay fatal and come before at(), which throws for an extension that is not in the map.
    ASSERT_TRUE(media.count(extension(a.path)));
    EXPECT_EQ(a.media_type, media.at(extension(a.path)));
    EXPECT_EQ(served->media_type, a.media_type);
    ++kinds[extension(a.path)];
  }
  // The page, the main script with the two language catalogs, one stylesheet, nine font subsets
  // and six illustrations.
  EXPECT_EQ(kinds[".html"], 1);
  EXPECT_EQ(kinds[".js"], 3);
  EXPECT_EQ(kinds[".css"], 1);
  EXPECT_EQ(kinds[".woff2"], 9);
  EXPECT_EQ(kinds[".webp"], 6);
}

TEST(WebAssetsTest, PageReferencesOnlyEmbeddedFilesAndRunsNoInlineScript) {
  const std::string page = content_of("/index.html");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("<title>Velmora Quilex</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.find("lang=\"es\""), std::string::npos);

  // Only double-quoted values are captured. The set below merges repeats, so a file referenced
  // twice counts once.
  const std::regex ref(R"((?:src|href)=\"([^\"]+)\")");
  std::set<std::string> refs;
  for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) refs.insert((*it)[1]);
  ASSERT_EQ(refs.size(), 2u);  // one module script, one stylesheet
  for (const std::string& r : refs) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(in_table(r));
  }
  // Every script element loads a file: the policy allows no inline script of the page's own.
  const std::regex script_tag(R"(<script\b[^>]*>)");
  // The space before src matters: an attribute such as data-src="x" does not count as loading a
  // file.
  for (std::sregex_iterator it(page.begin(), page.end(), script_tag), end; it != end; ++it) {
    EXPECT_NE(it->str().find(" src=\""), std::string::npos) << it->str();
  }

  // The main script names both catalog scripts, and they are in the table.
  const std::regex catalog(R"(app-[A-Za-z0-9_-]+\.js)");
  // The script may name a catalog several times and without its directory, so names are merged and
  // prefixed: app-x1.js becomes /assets/app-x1.js. A third distinct app-*.js name in the script
  // would break the count.
  std::set<std::string> catalogs;
  for (const std::string& r : refs) {
    if (extension(r) != ".js") continue;
    const std::string js = content_of(r);
    for (std::sregex_iterator it(js.begin(), js.end(), catalog), end; it != end; ++it)
      catalogs.insert("/assets/" + it->str());
  }
  EXPECT_EQ(catalogs.size(), 2u);
  for (const std::string& c : catalogs) EXPECT_TRUE(in_table(c)) << c;
}

// WebKit hands over the path alone; a query or fragment is never part of a file name.
TEST(WebAssetsTest, RequestPathsResolveToTheirEntry) {
  struct Row {
    std::string_view request;
    bool found;
  };
  // Matching is exact apart from the root forms, so a missing leading slash or an added query
  // finds nothing.
  const Row rows[] = {
      {"/index.html", true},  {"/", true},         {"", true},           {"/index.html?view=reader", false},
      {"/missing.js", false}, {"/assets/", false}, {"index.html", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.request));
    auto served = vq::platform::resolve_asset(vq::app::web_assets(), row.request);
    EXPECT_EQ(served.has_value(), row.found);
    if (served) {
      EXPECT_EQ(served->media_type, "text/html");
    }
  }
}

TEST(WebAssetsTest, DamagedBlobIsRefusedNotTruncated) {
  // Kept in a local so that both ends of the search come from one object and the iterator stays
  // usable in the rows below.
  const auto assets = vq::app::web_assets();
  const auto page = std::find_if(assets.begin(), assets.end(),
                                 [](const vq::EmbeddedAsset& a) { return a.path == "/index.html"; });
  ASSERT_NE(page, assets.end());
  const uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  // For a page of 500 bytes, the last two rows would claim 501 and 499.
  const vq::EmbeddedAsset rows[] = {
      {"/index.html", "text/html", garbage, sizeof garbage, 100},
      // The real bytes with a wrong recorded size must fail too, whichever way it is off.
      {"/index.html", "text/html", page->brotli_data, page->brotli_size, page->size + 1},
      {"/index.html", "text/html", page->brotli_data, page->brotli_size, page->size - 1},
  };
  for (const vq::EmbeddedAsset& a : rows) {
    SCOPED_TRACE(a.size);
    // The one-row table always matches the path, so the error must come from the data, not from a
    // failed lookup.
    auto r = vq::platform::resolve_asset(std::span(&a, 1), "/index.html");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, vq::ErrorCode::kInvalidInput);
  }
}

TEST(WebAssetsTest, ContentPolicyListsTheInjectedScriptHashes) {
  // SHA-256 of the empty text and of "abc", base64.
  EXPECT_EQ(vq::app::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The hash covers the exact script text, so even one changed space in an injected script gives a
  // different source.
  const std::string_view scripts[] = {"abc"};
  EXPECT_EQ(vq::app::content_policy(scripts, "vq-ipc: http://ipc.localhost"),
            "base-uri 'none'; connect-src vq-ipc: http://ipc.localhost; default-src 'self'; "
            "frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; "
            "script-src 'self' 'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='; style-src 'self'");
  EXPECT_NE(vq::app::content_policy({}, "").find("connect-src 'none';"), std::string::npos);
}

// The shell's own tests run under the policy the program serves, which stays as it is.
TEST(WebAssetsTest, TheShellsDefaultPolicyIsTheProgramsOwn) {
  // With no injected scripts, script-src holds 'self' alone, and the origin passed as the channel
  // becomes the connect-src value. A change to the policy builder must keep the ShellConfig
  // default equal to this result.
  const std::string program = vq::app::content_policy({}, vq::platform::kAppOrigin);
  EXPECT_EQ(program,
            "base-uri 'none'; connect-src quilex://localhost; default-src 'self'; frame-ancestors 'none'; "
            "img-src 'self' data:; object-src 'none'; script-src 'self'; style-src 'self'");
  EXPECT_EQ(vq::platform::ShellConfig{}.content_policy, program);
}

}  // namespace
