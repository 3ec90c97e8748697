// The table built from the real front-end: present only when the front-end was built
// before the back-end (./dev does so); otherwise these checks are skipped.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/assets.h"

namespace mirelo {
namespace {

const AssetTable& bundle() { return embedded_assets(); }

#define REQUIRE_BUNDLE() \
  if (bundle().entries.empty()) GTEST_SKIP() << "front-end not built (run ./dev test or npm run build in frontend/)"

TEST(EmbeddedBundle, HasTheThreePagesAndAHashPerScript) {
  REQUIRE_BUNDLE();
  for (const char* p : {"/index.html", "/pet.html", "/toast.html"}) EXPECT_NE(find_asset(bundle(), p), nullptr) << p;
  size_t scripts = 0;
  for (const AssetEntry& e : bundle().entries) scripts += e.path.ends_with(".js") || e.path.ends_with(".mjs");
  EXPECT_EQ(bundle().script_hashes.size(), scripts);
}

// Pages and style sheets refer to files by absolute path; every such file must be in
// the same table, or it would arrive as the main page.
TEST(EmbeddedBundle, EveryReferencedFileIsInTheTable) {
  REQUIRE_BUNDLE();
  const std::regex ref(R"re((?:src|href)="(/[^"]+)"|url\((/assets/[^)"']+)\)|from"\./([^"]+)")re");
  for (const AssetEntry& e : bundle().entries) {
    if (!(e.path.ends_with(".html") || e.path.ends_with(".css") || e.path.ends_with(".js"))) continue;
    auto body = decode_asset(e);
    ASSERT_TRUE(body) << body.error();
    const std::string dir(e.path.substr(0, e.path.rfind('/') + 1));
    for (auto it = std::sregex_iterator(body->begin(), body->end(), ref); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].matched ? (*it)[2].str() : dir + (*it)[3].str();
      EXPECT_NE(find_asset(bundle(), target), nullptr) << e.path << " refers to " << target;
    }
  }
}

TEST(EmbeddedBundle, PagesHoldNoInlineScript) {
  REQUIRE_BUNDLE();
  const std::regex inline_script(R"re(<script(?![^>]*\bsrc=)[^>]*>)re");
  for (const char* p : {"/index.html", "/pet.html", "/toast.html"}) {
    auto body = decode_asset(*find_asset(bundle(), p));
    ASSERT_TRUE(body);
    EXPECT_FALSE(std::regex_search(*body, inline_script)) << p;
  }
}

}  // namespace
}  // namespace mirelo
