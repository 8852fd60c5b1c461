/*
 * Tests how an asset server resolves request paths, picks content types, completes pages and
 * builds their content security policy. `Fixture` compresses a handful of small files in memory
 * and hands them out as an `AssetSet`; each test serves requests from it and compares status, body
 * and policy. The entries point into storage the fixture owns, so a test declares its fixture
 * first and keeps it as long as the set and the server.
 */
#include "context/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>

using namespace kv::context;

namespace {

// A small asset set stored the way the program stores it: one Brotli stream per file.
class Fixture {
 public:
  Fixture() {
    // The two hashes belong to this page alone; the policy test expects them after the global one.
    add("/index.html", "<html><script type=\"module\" src=\"/assets/app.js\"></script><script>boot()</script></html>",
        {"sha256-PAGE1", "sha256-PAGE2"});
    add("/start.html", "<style nonce=\"__TABULO_CSP_NONCE__\">p{}</style><script>go()</script>", {"sha256-LOADER"});
    add("/tabulo/index.html", "<html>tabulo</html>", {});
    // The placeholder stands twice, so that a replacement stopping at the first one would be
    // noticed.
    add("/dates.html", R"(<meta name="tabulo-locale" content="__TABULO_LOCALE__"><p>__TABULO_LOCALE__</p>)", {});
    add("/dates.js", "const l = '__TABULO_LOCALE__'", {});
    add("/assets/app.js", "boot=()=>1", {});
    add("/assets/app.css", "p{}", {});
    add("/config.json", "{}", {});
    add("/favicon.svg", "<svg/>", {});
    add("/favicon.ico", "ico", {});
    add("/favicon-data.txt", "txt", {});
    // Three bytes that are no valid Brotli stream, for the damaged-asset answer. They lie in a
    // string literal, so no stream has to be kept for them.
    entries_.push_back({"/broken.js", reinterpret_cast<const std::uint8_t*>("\xff\xff\xff"), 3, {}});
  }
  AssetSet set() const { return AssetSet(entries_, globals_); }

 private:
  void add(std::string_view path, std::string_view body, std::vector<std::string_view> hashes) {
    auto& out = streams_.emplace_back(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
    // `n` goes in as the room in the buffer and comes back as the compressed length, to which the
    // buffer is then cut.
    std::size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                          reinterpret_cast<const std::uint8_t*>(body.data()), &n,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(n);
    auto& h = hashes_.emplace_back(std::move(hashes));
    entries_.push_back({path, reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), h});
  }
  // Deques, because `emplace_back` leaves their existing elements in place. A growing vector would
  // move the strings, and a short string keeps its bytes inside itself, so the pointers in
  // `entries_` would dangle.
  std::deque<std::string> streams_;
  std::deque<std::vector<std::string_view>> hashes_;
  std::vector<AssetEntry> entries_;
  // Expected in the script-src of every page, with or without hashes of its own.
  std::vector<std::string_view> globals_{"sha256-JS1"};
};

const std::vector<CspDirective> kPolicy = {
    {"default-src", "'self'"},
    {"script-src", "'self' 'unsafe-inline'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"frame-src", "'none'"},
};

std::string directive(const std::string& csp, const std::string& name) {
  std::smatch m;
  // The name must stand at the start or right after "; ", so that it cannot match the tail of a
  // longer directive name. The value runs to the next semicolon: "style-src 'self'; frame-src
  // 'none'" gives "'self'" for "style-src".
  std::regex re("(?:^|; )" + name + " ([^;]*)");
  return std::regex_search(csp, m, re) ? m[1].str() : "<absent>";
}

}  // namespace

TEST(AssetServer, ResolvesRequestPaths) {
  Fixture f;
  auto set = f.set();
  // A query or fragment is ignored. A path without an extension tries its page ("/start"), then
  // its folder's index ("/tabulo"), and otherwise falls back to the root page, even below
  // "/tabulo/". A missing path with a file extension stays missing, so a script request is not
  // answered with HTML.
  struct Case {
    const char* request;
    const char* resolved;  // "" = missing file
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/start", "/start.html"},
      {"/tabulo", "/tabulo/index.html"},
      {"/tabulo?refresh=1", "/tabulo/index.html"},
      {"/tabulo/dataset/ds-1700000000000", "/index.html"},
      {"/tabulo/dataset/%5BdatasetId%5D", "/index.html"},
      {"/assets/app.js?v=2", "/assets/app.js"},
      {"/config.json#x", "/config.json"},
      {"/assets/missing.js", ""},
      {"/styles/missing.css", ""},
      {"/nope", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset_path(set, c.request), c.resolved) << c.request;
}

TEST(AssetServer, ServesContentTypesAndMissingFiles) {
  Fixture f;
  auto set = f.set();
  AssetServer server(set, kPolicy);
  // The last two rows tell a path that resolves to nothing (404) from an asset that is found but
  // cannot be decompressed (500).
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/assets/app.js", 200, "text/javascript", "boot=()=>1"},
      {"/assets/app.css", 200, "text/css", "p{}"},
      {"/config.json", 200, "application/json", "{}"},
      {"/favicon.svg", 200, "image/svg+xml", "<svg/>"},
      {"/favicon.ico", 200, "image/x-icon", "ico"},
      {"/favicon-data.txt", 200, "text/plain", "txt"},
      {"/tabulo", 200, "text/html", "<html>tabulo</html>"},
      {"/assets/missing.js", 404, "text/plain", "Not found"},
      {"/broken.js", 500, "text/plain", "Damaged asset"},
  };
  for (const auto& c : cases) {
    auto r = server.serve(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // Only pages carry a policy; other files and the error answers must leave it empty.
    if (r.content_type != "text/html") {
      EXPECT_EQ(r.csp, "") << c.path;
    }
  }
}

TEST(AssetServer, PolicyListsScriptHashesOfThePage) {
  Fixture f;
  auto set = f.set();
  // A fixed nonce makes the policy predictable. This page has no nonce placeholder, so the
  // expected text also shows that an unused nonce is not added.
  AssetServer server(set, kPolicy, [] { return std::string("N"); });
  auto r = server.serve("/index.html");
  // The exact text also pins the order: directives as in `kPolicy`, and in script-src the given
  // values, then the global hash, then the page's own.
  EXPECT_EQ(r.csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-JS1' 'sha256-PAGE1' 'sha256-PAGE2'; "
            "style-src 'self' 'unsafe-inline'; frame-src 'none'");
  // A page without a list of its own gets the file digests only.
  EXPECT_EQ(directive(server.serve("/tabulo").csp, "script-src"), "'self' 'unsafe-inline' 'sha256-JS1'");
}

TEST(AssetServer, FreshNonceForEveryPageRequest) {
  Fixture f;
  auto set = f.set();
  AssetServer server(set, kPolicy);  // the real random source
  auto first = server.serve("/start.html");
  auto second = server.serve("/start.html");

  std::smatch m;
  std::regex nonce_attr("nonce=\"([^\"]+)\"");
  // An assertion rather than an expectation, since the group read next exists only after a match.
  ASSERT_TRUE(std::regex_search(first.body, m, nonce_attr));
  // Copied into a string, because `m` refers into the body and is overwritten by the next search.
  std::string n1 = m[1];
  ASSERT_TRUE(std::regex_search(second.body, m, nonce_attr));
  std::string n2 = m[1];
  // A nonce reused between two answers would be predictable, so the same page must get a new one
  // each time.
  EXPECT_NE(n1, n2);
  EXPECT_EQ(n1.size(), 24u);  // 16 random bytes in Base64
  EXPECT_EQ(first.body.find(kNoncePlaceholder), std::string::npos);

  // The style element's nonce goes to style-src; script-src gets only hashes.
  EXPECT_EQ(directive(first.csp, "style-src"), "'self' 'unsafe-inline' 'nonce-" + n1 + "'");
  EXPECT_EQ(directive(first.csp, "script-src"), "'self' 'unsafe-inline' 'sha256-JS1' 'sha256-LOADER'");
  // The second policy must carry the second body's nonce; one kept from the first request would
  // block the page's style.
  EXPECT_EQ(directive(second.csp, "style-src"), "'self' 'unsafe-inline' 'nonce-" + n2 + "'");
}

TEST(AssetServer, ReplacedAssetIsServedInsteadOfTheEmbeddedOne) {
  Fixture f;
  auto set = f.set();
  AssetServer server(set, kPolicy);
  server.replace_asset("/config.json", R"({"test":true})");
  // The query shows that the replacement is looked up by the resolved path. The body comes back as
  // given, without decompression, and the type still follows the extension.
  auto r = server.serve("/config.json?x=1");
  EXPECT_EQ(r.body, R"({"test":true})");
  EXPECT_EQ(r.content_type, "application/json");
  // Assets that were not replaced still come from the set.
  EXPECT_EQ(server.serve("/favicon.svg").body, "<svg/>");
}

TEST(AssetServer, PagesLearnTheLocaleOfDates) {
  // The first variable that is set and not empty decides, in the order of the columns, and its
  // charset and modifier are cut: "fr_CA.ISO-8859-1@euro" gives "fr-CA". If that value is no
  // usable locale the answer is "en-GB" without trying the next variable, as the "POSIX" row shows
  // beside "en_US.UTF-8". The region must be upper case, and markup is rejected because the tag is
  // written into pages.
  struct Case {
    const char *lc_all, *lc_time, *lang, *tag;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},
      {"fr_CA.ISO-8859-1@euro", "de_DE.UTF-8", "en_US.UTF-8", "fr-CA"},
      {"", "", "nb_NO", "nb-NO"},
      {nullptr, nullptr, "de", "de"},
      {nullptr, nullptr, "C.UTF-8", "en-GB"},
      {nullptr, nullptr, "C", "en-GB"},
      {"POSIX", nullptr, "en_US.UTF-8", "en-GB"},
      {nullptr, nullptr, nullptr, "en-GB"},
      {nullptr, nullptr, "en_us", "en-GB"},
      {nullptr, nullptr, "\"><script>", "en-GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_tag(c.lc_all, c.lc_time, c.lang), c.tag) << (c.lang ? c.lang : "(none)");

  Fixture f;
  auto set = f.set();
  AssetServer server(
      set, kPolicy, [] { return std::string("N"); }, "en-US");
  EXPECT_EQ(server.serve("/dates.html").body, R"(<meta name="tabulo-locale" content="en-US"><p>en-US</p>)");
  EXPECT_EQ(server.serve("/dates.js").body, "const l = '__TABULO_LOCALE__'");  // only pages are completed
}
