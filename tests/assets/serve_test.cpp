// Serving the embedded table: lookup and fallback, byte-exact decoding, content
// types, and the pages' policies with fresh nonces.  The table under test is
// generated at build time from tests/assets/fixture by the same generator as the
// real bundle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/asset_mime.h"
#include "app/assets.h"
#include "base/encoding.h"
#include "base/hash.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace mirelo {
// Declared outside the unnamed namespace below so that it keeps external linkage and binds to the
// generated definition. Moved inside, it would name a different, undefined function.
const AssetTable& fixture_assets();
}

namespace mirelo {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = test::asset_fixture_dir();

// Turns a table path into a file below the fixture folder. substr(1) drops the leading "/", since
// joining with an absolute path would discard kFixture: "/docs/index.html" becomes
// kFixture/docs/index.html. The path must not be empty, or substr throws. A file that cannot be
// opened gives an empty string, not an error.
std::string read_fixture(std::string_view table_path) {
  std::ifstream in(kFixture / fs::path(std::string(table_path.substr(1))), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compared as a vector with the table's own order, so a path for a new fixture file has to be
// inserted at its byte-sorted place, not appended.
const std::vector<std::string> kPaths = {
    "/assets/app-Ab12Cd34.js", "/assets/main.css", "/assets/pic.png", "/assets/worker-Zz9_x-01.mjs",
    "/docs/index.html",        "/index.html",      "/notes",          "/pet.html",
    "/toast.html",
};

// Uses the files on disk as the reference: each entry is decoded and compared with the fixture it
// came from, then looked up again by its own path.
TEST(AssetTable, HoldsEveryFixtureFileSortedAndByteExact) {
  const AssetTable& t = fixture_assets();
  std::vector<std::string> paths;
  for (std::string_view p : asset_paths(t)) paths.emplace_back(p);
  EXPECT_EQ(paths, kPaths);
  for (const AssetEntry& e : t.entries) {
    auto body = decode_asset(e);
    ASSERT_TRUE(body) << e.path << ": " << body.error();
    EXPECT_EQ(*body, read_fixture(e.path)) << e.path;
    EXPECT_EQ(e.mime, mime_type_for(e.path));
    ASSERT_NE(find_asset(t, e.path), nullptr);
    EXPECT_EQ(find_asset(t, e.path)->path, e.path);
  }
  EXPECT_EQ(find_asset(t, "index.html"), nullptr);  // paths begin with "/"
  // Lookup is case-sensitive, although the content type ignores the case of an extension (see
  // MimeType below).
  EXPECT_EQ(find_asset(t, "/INDEX.HTML"), nullptr);
}

// Builds the expected sources from the raw fixture bytes, in the form a policy takes: a quoted
// 'sha256-' followed by the Base64 digest. Only the .js and .mjs files may contribute.
TEST(AssetTable, ScriptHashesCoverEachScriptFile) {
  std::set<std::string> want;
  for (const char* p : {"/assets/app-Ab12Cd34.js", "/assets/worker-Zz9_x-01.mjs"}) {
    const auto d = sha256(read_fixture(p));
    // The digest is raw bytes, so it is viewed as characters before encoding; its 32 bytes become
    // 44 Base64 characters.
    want.insert("'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'");
  }
  std::set<std::string> got(fixture_assets().script_hashes.begin(), fixture_assets().script_hashes.end());
  EXPECT_EQ(got, want);
  // The sets above ignore order and hide repeats; the count makes sure that no hash is listed
  // twice.
  EXPECT_EQ(fixture_assets().script_hashes.size(), 2u);
}

// One request and the table path expected to answer it; `served` also selects the fixture file and
// the content type to compare with.
struct Case {
  const char* request;
  const char* served;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.request << "\" → " << c.served; }

class ServePath : public ::testing::TestWithParam<Case> {};

TEST_P(ServePath, ServesTheEntryOrTheMainPage) {
  const Case& c = GetParam();
  auto r = serve_asset(fixture_assets(), c.request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, c.served) << "request " << c.request;
  // These two pages have nonces filled in on every response, so they never equal the file on disk.
  // The PagePolicy tests below compare their bodies.
  if (r->path != "/pet.html" && r->path != "/toast.html") {
    EXPECT_EQ(r->body, read_fixture(c.served));
  }
  EXPECT_EQ(r->mime, mime_type_for(c.served));
  // Only HTML answers carry a policy: "/notes" and "/assets/main.css" must come back with an empty
  // one.
  EXPECT_EQ(r->csp.empty(), !std::string_view(c.served).ends_with(".html"));
}

// Shows how a request is reduced to a table path. "/pet" finds "/pet.html" and "/docs" finds
// "/docs/index.html", but "/docs/" matches nothing. A query and fragment are cut, and "%2E" is
// decoded to ".". Dot segments are not resolved, so "/assets/../pet.html" gets the main page, as
// do malformed escapes such as "%zz". An encoded NUL does not shorten "/pet.html%00.png" to the
// pet page.
INSTANTIATE_TEST_SUITE_P(
    Lookup, ServePath,
    ::testing::Values(Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/index.html", "/index.html"},
                      Case{"/pet", "/pet.html"}, Case{"/toast", "/toast.html"}, Case{"/pet.html", "/pet.html"},
                      Case{"/docs", "/docs/index.html"}, Case{"/assets/app-Ab12Cd34.js", "/assets/app-Ab12Cd34.js"},
                      Case{"/assets/app-Ab12Cd34.js?v=2#top", "/assets/app-Ab12Cd34.js"},
                      Case{"/assets/pic.png", "/assets/pic.png"}, Case{"/notes", "/notes"},
                      Case{"/assets/main%2Ecss", "/assets/main.css"},
                      // not in the table: the main page, with or without an extension
                      Case{"/assets/missing-00000000.js", "/index.html"}, Case{"/settings", "/index.html"},
                      Case{"/docs/", "/index.html"}, Case{"/mirelo.db", "/index.html"}, Case{"mirelo.db", "/index.html"},
                      Case{"/../mirelo.db", "/index.html"}, Case{"/../x", "/index.html"}, Case{"../x", "/index.html"},
                      Case{"/%2e%2e/%2e%2e/etc/passwd", "/index.html"}, Case{"/etc/passwd", "/index.html"},
                      Case{"//etc/passwd", "/index.html"}, Case{"/%2Fetc%2Fpasswd", "/index.html"},
                      Case{"/assets/../pet.html", "/index.html"}, Case{"/assets/%zz", "/index.html"},
                      Case{"/assets/%", "/index.html"}, Case{"/pet.html%00.png", "/index.html"}));

// Files on disk are never reached, whatever their place: the working folder, the
// fixture folder itself by its absolute path, or the parent folder.
TEST(ServeAsset, NeverReadsTheFileSystem) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  std::ofstream(dir / "work" / "mirelo.db") << "SQLite format 3 secret rows";
  std::ofstream(dir / "x") << "outside";
  const fs::path old = fs::current_path();
  // From this folder "mirelo.db" and "../x" name real files, so a lookup that touched the disk
  // would find them.
  fs::current_path(dir / "work");
  // Read after the change of folder, which works only while kFixture is absolute; a relative one
  // would give an empty text here.
  const std::string main_page = read_fixture("/index.html");
  // Each request would lead to an existing file if it were opened as it stands, without its first
  // slash, or as a file URL.
  for (const std::string& req : {std::string("/mirelo.db"), std::string("mirelo.db"), std::string("/../x"),
                                std::string("/") + (dir / "x").string(), (dir / "work" / "mirelo.db").string(),
                                (kFixture / "notes").string(), "/" + (kFixture / "pet.html").string(),
                                std::string("file://") + (dir / "x").string()}) {
    auto r = serve_asset(fixture_assets(), req);
    ASSERT_TRUE(r) << req;
    EXPECT_EQ(r->path, "/index.html") << req;
    EXPECT_EQ(r->body, main_page) << req;
  }
  fs::current_path(old);
}

// With "attr" it collects the values of nonce="..." attributes in a page; any other second
// argument collects the 'nonce-...' sources of a policy. The values come in order of appearance,
// which the toast test relies on.
std::vector<std::string> nonces_in(const std::string& text, const std::string& attr_or_source) {
  std::vector<std::string> out;
  // The raw strings need the delimiter "re" because the first pattern itself contains )" and would
  // otherwise end early.
  const std::regex re(attr_or_source == "attr" ? R"re(nonce="([A-Za-z0-9+/=]+)")re" : R"re('nonce-([A-Za-z0-9+/=]+)')re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Splits the policy at ";" and returns the first directive of that name, without leading spaces,
// or an empty string if there is none.
std::string directive(const std::string& csp, const std::string& name) {
  size_t pos = 0;
  while (pos < csp.size()) {
    size_t end = csp.find(';', pos);
    // The last directive has no ";" after it; taking it to the end then puts pos past the end,
    // which stops the loop.
    if (end == std::string::npos) end = csp.size();
    std::string d = csp.substr(pos, end - pos);
    while (!d.empty() && d.front() == ' ') d.erase(0, 1);
    // A test for the start of the string. The added space keeps "script-src" from matching
    // "script-src-elem".
    if (d.rfind(name + " ", 0) == 0) return d;
    pos = end + 1;
  }
  return {};
}

// Each hash gets a leading space, so the result can be appended directly to a directive. It keeps
// the table's order, so the served policy must list the hashes in that order too.
std::string hashes_text() {
  std::string s;
  for (std::string_view h : fixture_assets().script_hashes) s += " " + std::string(h);
  return s;
}

// The main page has no nonce in its policy, so script-src is extended by hashes alone and the
// other directives stay as they are.
TEST(PagePolicy, MainPageGainsTheScriptHashesOnly) {
  auto r = serve_asset(fixture_assets(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(directive(r->csp, "script-src"), "script-src 'self' ipc: http://ipc.localhost" + hashes_text());
  EXPECT_EQ(directive(r->csp, "style-src"), "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directive(r->csp, "default-src"), "default-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(directive(r->csp, "worker-src"), "worker-src 'self' blob:");
  EXPECT_TRUE(nonces_in(r->csp, "source").empty());
}

// Asks twice for the same page, since a nonce that was reused between responses would pass every
// check made on one response.
TEST(PagePolicy, EachPetResponseCarriesItsOwnNonceMatchingItsPage) {
  auto a = serve_asset(fixture_assets(), "/pet.html");
  auto b = serve_asset(fixture_assets(), "/pet.html");
  ASSERT_TRUE(a && b);
  for (const auto* r : {&*a, &*b}) {
    EXPECT_EQ(r->body.find(kStyleNoncePlaceholder), std::string::npos);
    const auto in_page = nonces_in(r->body, "attr");
    ASSERT_EQ(in_page.size(), 1u);
    EXPECT_EQ(in_page[0].size(), 24u);  // 16 bytes in Base64
    EXPECT_TRUE(base64_decode(in_page[0]));
    // The nonce in the policy must be the one in the page. It belongs to a style here, so
    // script-src below gains hashes but no nonce.
    EXPECT_EQ(directive(r->csp, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-" + in_page[0] + "'");
    EXPECT_EQ(directive(r->csp, "script-src"), "script-src 'self' ipc: http://ipc.localhost" + hashes_text());
  }
  EXPECT_NE(nonces_in(a->body, "attr"), nonces_in(b->body, "attr"));
  // Apart from the nonce the page is served as built.
  std::string page = read_fixture("/pet.html");
  // Puts the served nonce into the fixture's own text. One replacement is enough, as the page was
  // found to hold exactly one nonce.
  page.replace(page.find(kStyleNoncePlaceholder), kStyleNoncePlaceholder.size(), nonces_in(a->body, "attr")[0]);
  EXPECT_EQ(a->body, page);
}

TEST(PagePolicy, EveryPlaceholderGetsAFreshNonceOfItsKind) {
  auto r = serve_asset(fixture_assets(), "/toast");
  ASSERT_TRUE(r);
  const auto in_page = nonces_in(r->body, "attr");
  ASSERT_EQ(in_page.size(), 3u);  // two styles, then one script
  EXPECT_NE(in_page[0], in_page[1]);
  // The position in the page decides the directive: values 0 and 1 go to style-src in that order,
  // value 2 to script-src, ahead of the hashes.
  EXPECT_EQ(directive(r->csp, "style-src"),
            "style-src 'self' 'unsafe-inline' 'nonce-" + in_page[0] + "' 'nonce-" + in_page[1] + "'");
  EXPECT_EQ(directive(r->csp, "script-src"),
            "script-src 'self' ipc: http://ipc.localhost 'nonce-" + in_page[2] + "'" + hashes_text());
}

TEST(PagePolicy, DirectivesGainSelfAndMissingOnesAreAdded) {
  const std::vector<std::string> style{"abc"};
  const std::vector<std::string> none;
  const std::vector<std::string_view> hashes{"'sha256-x'"};
  // An existing style-src keeps its sources and gains 'self' and the nonce at its end. The missing
  // script-src is appended as a new directive, while default-src 'none' is left alone.
  EXPECT_EQ(page_policy("default-src 'none'; style-src 'unsafe-inline'", style, none, hashes),
            "default-src 'none'; style-src 'unsafe-inline' 'self' 'nonce-abc'; script-src 'self' 'sha256-x'");
  // script-src-elem is a different directive and stays untouched. Without style nonces no
  // style-src is added.
  EXPECT_EQ(page_policy("script-src-elem 'none'; script-src blob:", none, none, hashes),
            "script-src-elem 'none'; script-src blob: 'self' 'sha256-x'");
  // Empty parts are dropped and spaces trimmed. With no nonces and no hashes nothing is added, not
  // even 'self'.
  EXPECT_EQ(page_policy(" style-src a ;; img-src b ", none, none, {}), "style-src a; img-src b");
  EXPECT_EQ(page_policy(kPageCsp, none, none, {}), std::string(kPageCsp));
  // Pins the lengths of both policies, so a change to either that alters its length must update
  // the number here.
  EXPECT_EQ(kPageCsp.size(), 336u);
  EXPECT_EQ(kDevPageCsp.size(), 359u);
}

// A stream that ends early, one with bytes after its end, and one that was never Brotli must all
// fail with the same text, which names the entry's path. The trailing bytes matter because the
// part before them decodes well.
TEST(DecodeAsset, RefusesBrokenStreams) {
  const AssetEntry& good = *find_asset(fixture_assets(), "/assets/pic.png");
  const std::string br(good.brotli);
  const std::string cut = br.substr(0, br.size() / 2);
  const std::string trailing = br + "junk";
  const std::string garbage = "this is not brotli at all";
  for (const std::string* s : {&cut, &trailing, &garbage}) {
    auto r = decode_asset(AssetEntry{"/x.png", "image/png", *s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "资源解码失败: /x.png");
  }
}

// The main page is also the fallback, so without it there is nothing left to serve and the request
// fails with an error naming that page.
TEST(DecodeAsset, EmptyTableHasNoMainPage) {
  const AssetTable empty{};
  auto r = serve_asset(empty, "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "前端资源缺失: /index.html");
}

TEST(CspNonce, IsSixteenRandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string n = new_csp_nonce();
    auto raw = base64_decode(n);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 16u);
    seen.insert(n);
  }
  // 50 values make 1225 pairs, so a repeat among random 128-bit values is practically impossible
  // and would point to a broken source.
  EXPECT_EQ(seen.size(), 50u);
}

// Only the text after the last dot of the last path segment counts, whatever its case:
// "/dir.d/notes" has no extension, while "/.js" has one, unlike in std::filesystem. It must match
// as a whole, so "/a.jsx" gets the default type.
TEST(MimeType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/assets/a-1.js", "text/javascript; charset=utf-8"},
      {"/w.MJS", "text/javascript; charset=utf-8"}, {"/a.css", "text/css; charset=utf-8"},
      {"/p/pet.json", "application/json"},          {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},                      {"/models/m.vrm", "application/octet-stream"},
      {"/notes", "application/octet-stream"},       {"/dir.d/notes", "application/octet-stream"},
      {"/.js", "text/javascript; charset=utf-8"},   {"/a.jsx", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace mirelo
