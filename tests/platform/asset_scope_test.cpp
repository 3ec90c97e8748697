#include "platform/asset_scope.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cctype>
#include <fstream>
#include <string>

#include "app/config.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// Percent-encodes every byte but unreserved ones, as the page's
// encodeURIComponent does for paths.
std::string encode(const std::string& path) {
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(AssetScope, RootsFromTheConfiguredScope) {
  auto roots = asset_scope_roots(app_config().asset_scope, "/data/app");
  EXPECT_EQ(roots, (std::vector<fs::path>{"/data/app/rel_images", "/data/app/moments", "/data/app/chat_images"}));

  constexpr std::string_view odd[] = {"$APPDATA/../etc/**", "/etc/**", "$APPDATA/a*/**", "$APPDATA/x",
                                      "$APPDATA/ok/**"};
  EXPECT_EQ(asset_scope_roots(odd, "/d"), (std::vector<fs::path>{"/d/ok"}));
}

TEST(AssetScope, PercentDecode) {
  EXPECT_EQ(percent_decode("%2Fa%20b%E5%9B%BE.png"), "/a b图.png");
  EXPECT_EQ(percent_decode("plain"), "plain");
  for (const char* bad : {"%", "%2", "%zz", "a%0", "%00"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

class AssetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "app";
    roots_ = asset_scope_roots(app_config().asset_scope, data_);
    touch(data_ / "moments" / "m1.png");
    touch(data_ / "rel_images" / "sub" / "r 1.jpg");
    touch(data_ / "chat_images" / "c.webp");
    touch(data_ / "mirelo.db");
    touch(data_ / "moments_evil" / "x.png");
    touch(dir_.path() / "outside.png");
    fs::create_symlink(data_ / "mirelo.db", data_ / "moments" / "db-link.png");
    fs::create_symlink(data_ / "moments" / "m1.png", data_ / "rel_images" / "to-moment.png");
    fs::create_directory_symlink(dir_.path(), data_ / "moments" / "up");
  }

  std::expected<fs::path, std::string> request(const fs::path& p) {
    return resolve_asset_request(encode(p.string()), roots_);
  }

  test::TempDir dir_;
  fs::path data_;
  std::vector<fs::path> roots_;
};

TEST_F(AssetRequestTest, FilesInsideTheScopeAreServed) {
  struct Case {
    fs::path asked;
    fs::path served;
  } cases[] = {
      {data_ / "moments" / "m1.png", data_ / "moments" / "m1.png"},
      {data_ / "rel_images" / "sub" / "r 1.jpg", data_ / "rel_images" / "sub" / "r 1.jpg"},
      {data_ / "chat_images" / "c.webp", data_ / "chat_images" / "c.webp"},
      // ".." that stays inside, and a link to another folder of the scope.
      {data_ / "moments" / ".." / "chat_images" / "c.webp", data_ / "chat_images" / "c.webp"},
      {data_ / "rel_images" / "to-moment.png", data_ / "moments" / "m1.png"},
  };
  for (const auto& c : cases) {
    auto got = request(c.asked);
    ASSERT_TRUE(got) << c.asked << ": " << got.error();
    EXPECT_EQ(*got, fs::canonical(c.served)) << c.asked;
  }
}

TEST_F(AssetRequestTest, EverythingElseIsRefused) {
  const fs::path cases[] = {
      data_ / "mirelo.db",                          // the database
      data_ / "moments" / ".." / "mirelo.db",       // climbing out
      data_ / "moments" / "db-link.png",            // a link pointing out
      data_ / "moments" / "up" / "outside.png",     // a folder link pointing out
      data_ / "moments_evil" / "x.png",             // a sibling sharing the prefix
      data_ / "moments",                            // the folder itself
      data_ / "moments" / "missing.png",
      dir_.path() / "outside.png",
      "/etc/passwd",
  };
  for (const auto& c : cases) EXPECT_FALSE(request(c)) << c;

  // Not an absolute path, or not a proper encoding.
  EXPECT_FALSE(resolve_asset_request("/moments%2Fm1.png", roots_));
  EXPECT_FALSE(resolve_asset_request("/%2", roots_));
  EXPECT_FALSE(resolve_asset_request(encode((data_ / "moments" / "m1.png").string()) + "%00", roots_));
}

TEST_F(AssetRequestTest, ScopeFoldersThatDoNotExistServeNothing) {
  fs::remove_all(data_ / "chat_images");
  EXPECT_FALSE(request(data_ / "chat_images" / "c.webp"));
  EXPECT_TRUE(request(data_ / "moments" / "m1.png"));
}

TEST(AssetScope, ContentTypes) {
  EXPECT_EQ(asset_content_type("/a/b.PNG"), "image/png");
  EXPECT_EQ(asset_content_type("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(asset_content_type("/a/b.mp3"), "audio/mpeg");
  EXPECT_EQ(asset_content_type("/a/b"), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/a/b.db"), "application/octet-stream");
}

}  // namespace
}  // namespace mirelo
