/*
 * Checks the path from a page's percent-encoded request to an open file below the allowed folders,
 * and the opening of data folders by descriptor. Pattern parsing and decoding are tested alone
 * first. The request tests then build a fresh tree of files, links and a pipe for each case and
 * send encoded paths through open_asset_request. The swap tests reuse that tree and change a name
 * from the hook that runs just before it is opened. Throughout, a link below the data folder must
 * be refused, while the data folder itself may be reached through one.
 */
#include "platform/asset_scope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "app/config.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// Percent-encodes every byte but unreserved ones, as the page's
// encodeURIComponent does for paths.
std::string encode(const std::string& path) {
  // The leading slash belongs to the request, not to the file path. The path's own slashes are
  // encoded, so "/a" becomes "/%2Fa".
  std::string out = "/";
  // Reading the bytes as unsigned char matters for UTF-8: a negative value passed to isalnum would
  // be undefined, and each byte has to print as two hex digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

TEST(AssetScope, RootsFromTheConfiguredScope) {
  auto roots = asset_scope_roots(app_config().asset_scope, "/data/app");
  EXPECT_EQ(roots, (std::vector<AssetRoot>{
                       {"/data/app", "rel_images"}, {"/data/app", "moments"}, {"/data/app", "chat_images"}}));

  constexpr std::string_view odd[] = {"$APPDATA/../etc/**", "/etc/**", "$APPDATA/a*/**", "$APPDATA/x",
                                      "$APPDATA/ok/**", "$APPDATA/a/../../b/**"};
  EXPECT_EQ(asset_scope_roots(odd, "/d"), (std::vector<AssetRoot>{{"/d", "ok"}}));
}

TEST(AssetScope, PercentDecode) {
  // The last three escapes are the UTF-8 bytes of a single character, so decoding works on bytes
  // and not on characters.
  EXPECT_EQ(percent_decode("%2Fa%20b%E5%9B%BE.png"), "/a b图.png");
  EXPECT_EQ(percent_decode("plain"), "plain");
  // The escapes are cut short or not hex, except "%00". That one is well formed but refused, since
  // a NUL would end the path early in C calls.
  for (const char* bad : {"%", "%2", "%zz", "a%0", "%00"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

void put(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // next line runs.
  std::ofstream(p) << content;
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  // Stops at the end of the file and on a read error alike, returning what was read up to then.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

class AssetRequestTest : public ::testing::Test {
 protected:
  // The scope covers "moments", "rel_images" and "chat_images" below the data folder. Everything
  // else here is a decoy: files outside those folders, a sibling sharing a prefix, links to files
  // and folders, and a pipe.
  void SetUp() override {
    data_ = dir_.path() / "app";
    roots_ = asset_scope_roots(app_config().asset_scope, data_);
    put(data_ / "moments" / "m1.png", "m1");
    put(data_ / "rel_images" / "sub" / "r 1.jpg", "r1");
    put(data_ / "chat_images" / "c.webp", "c");
    put(data_ / "mirelo.db", "db");
    put(data_ / "moments_evil" / "x.png", "x");
    put(dir_.path() / "outside.png", "outside");
    put(dir_.path() / "out-dir" / "m1.png", "outside folder");
    fs::create_symlink(data_ / "mirelo.db", data_ / "moments" / "db-link.png");
    fs::create_symlink(data_ / "moments" / "m1.png", data_ / "rel_images" / "to-moment.png");
    fs::create_directory_symlink(dir_.path(), data_ / "moments" / "up");
    fs::create_directory_symlink(data_ / "rel_images" / "sub", data_ / "rel_images" / "sub-link");
    // Opening a pipe for reading normally blocks until a writer appears, so this entry also shows
    // whether a request can hang.
    ASSERT_EQ(::mkfifo((data_ / "moments" / "pipe.png").c_str(), 0600), 0);
  }

  // Sends a path through the same encoding a page would use. The optional hook is told each name
  // just before it is opened.
  std::expected<AssetFile, std::string> request(const fs::path& p, const AssetOpenHook& hook = {}) {
    return open_asset_request(encode(p.string()), roots_, hook);
  }

  test::TempDir dir_;
  fs::path data_;
  std::vector<AssetRoot> roots_;
};

TEST_F(AssetRequestTest, FilesInsideTheScopeAreServedFromTheOpenedFile) {
  struct Case {
    fs::path asked;
    fs::path served;
    std::string content;
  } cases[] = {
      {data_ / "moments" / "m1.png", data_ / "moments" / "m1.png", "m1"},
      {data_ / "rel_images" / "sub" / "r 1.jpg", data_ / "rel_images" / "sub" / "r 1.jpg", "r1"},
      {data_ / "chat_images" / "c.webp", data_ / "chat_images" / "c.webp", "c"},
      // ".." that stays inside is read as the path it spells.
      {data_ / "moments" / ".." / "chat_images" / "." / "c.webp", data_ / "chat_images" / "c.webp", "c"},
  };
  for (const auto& c : cases) {
    auto got = request(c.asked);
    ASSERT_TRUE(got) << c.asked << ": " << got.error();
    // The reported path has its dots resolved, so it can differ from the one asked for.
    EXPECT_EQ(got->path, c.served) << c.asked;
    EXPECT_EQ(got->size, c.content.size()) << c.asked;
    // Reads through the returned descriptor, which stays on the opened file even if the name is
    // changed afterwards.
    EXPECT_EQ(read_all(got->fd.get()), c.content) << c.asked;
  }
}

TEST_F(AssetRequestTest, AHardLinkedFileIsAnOrdinaryFile) {
  // Snapshot programs that hard-link a folder give every file several links.
  fs::create_hard_link(dir_.path() / "outside.png", data_ / "moments" / "hard.png");
  auto got = request(data_ / "moments" / "hard.png");
  // A hard link is another name for the same file with no link to follow, so its place inside the
  // scope decides, and the link count is no reason to refuse.
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_all(got->fd.get()), "outside");
}

TEST_F(AssetRequestTest, ADataFolderReachedThroughALinkServesByEitherName) {
  fs::create_directory_symlink(data_, dir_.path() / "alias");
  // The roots are built from the alias, yet the file is served under the real name as well. Links
  // in the way to the data folder are resolved, unlike links below it.
  roots_ = asset_scope_roots(app_config().asset_scope, dir_.path() / "alias");
  for (const fs::path& asked : {dir_.path() / "alias" / "moments" / "m1.png", data_ / "moments" / "m1.png"}) {
    auto got = request(asked);
    ASSERT_TRUE(got) << asked << ": " << got.error();
    EXPECT_EQ(read_all(got->fd.get()), "m1");
  }
}

TEST_F(AssetRequestTest, EverythingElseIsRefused) {
  // The three prefixes tell which step refused. This one is decided by the path's spelling, the
  // next comes when a name cannot be opened without following a link, and the last when what was
  // opened is not a regular file.
  const std::string outside = "路径不在允许的范围内: ";
  const std::string unreadable = "无法读取 ";
  const std::string not_file = "不是普通文件: ";
  struct Case {
    fs::path asked;
    std::string error;  // the start of the refusal
  } cases[] = {
      {data_ / "mirelo.db", outside},
      {data_ / "moments" / ".." / "mirelo.db", outside},          // climbing out
      {data_ / "moments_evil" / "x.png", outside},                // a sibling sharing the prefix
      {data_ / "moments", outside},                               // the folder itself
      {dir_.path() / "outside.png", outside},
      {"/etc/passwd", outside},
      {data_ / "moments" / "db-link.png", unreadable},            // a link to a file outside
      {data_ / "rel_images" / "to-moment.png", unreadable},       // a link, even to a file of the scope
      {data_ / "moments" / "up" / "outside.png", unreadable},     // a folder link pointing out
      {data_ / "rel_images" / "sub-link" / "r 1.jpg", unreadable},  // a folder link inside the scope
      {data_ / "moments" / "missing.png", unreadable},
      {data_ / "rel_images" / "sub", not_file},                   // a folder
      {data_ / "moments" / "pipe.png", not_file},                 // a pipe: refused, not waited on
  };
  for (const auto& c : cases) {
    auto got = request(c.asked);
    ASSERT_FALSE(got) << c.asked;
    // The message repeats the path as it was asked for, with any ".." still in it.
    EXPECT_TRUE(got.error().starts_with(c.error + c.asked.string())) << c.asked << ": " << got.error();
  }

  // Not an absolute path, or not a proper encoding.
  EXPECT_FALSE(open_asset_request("/moments%2Fm1.png", roots_));
  EXPECT_FALSE(open_asset_request("/%2", roots_));
  // The path before the "%00" is one that is served, so this would succeed if the decoder cut the
  // text at the NUL.
  EXPECT_FALSE(open_asset_request(encode((data_ / "moments" / "m1.png").string()) + "%00", roots_));
}

TEST_F(AssetRequestTest, ScopeFoldersThatAreLinksOrMissingServeNothing) {
  // "moments" made a link to an outside folder holding a file of the same name,
  // "rel_images" a link to another folder of the data folder, "chat_images" gone.
  fs::remove_all(data_ / "moments");
  // The outside folder holds an "m1.png" too, so following the link would serve a file rather than
  // fail for a missing one.
  fs::create_directory_symlink(dir_.path() / "out-dir", data_ / "moments");
  // The pictures stay inside the data folder and just change name, which shows that a link is
  // refused for being a link and not for where it points.
  fs::rename(data_ / "rel_images", data_ / "pictures");
  fs::create_directory_symlink(data_ / "pictures", data_ / "rel_images");
  fs::remove_all(data_ / "chat_images");
  for (const fs::path& asked : {data_ / "moments" / "m1.png", data_ / "rel_images" / "sub" / "r 1.jpg",
                                data_ / "chat_images" / "c.webp"})
    EXPECT_FALSE(request(asked)) << asked;
}

// What a second process does to a name of a request between the route's steps.
struct SwapCase {
  const char* what;
  const char* asked;    // the request, below the data folder
  const char* swapped;  // the name changed just before the route opens it
  void (*swap)(const fs::path& name, const fs::path& outside);
  // GoogleTest finds this friend through the parameter's type and prints the case's description
  // instead of its raw bytes.
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.what; }
};

class AssetSwap : public AssetRequestTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(AssetSwap, ANameSwappedJustBeforeItIsOpenedIsRefusedAtOnce) {
  const SwapCase& c = GetParam();
  const fs::path asked = data_ / c.asked;
  const fs::path target = data_ / c.swapped;
  put(dir_.path() / "out-dir" / "r 1.jpg", "outside");  // what a followed link would serve
  // Without this check a mistake in the tree would look like a correct refusal later.
  ASSERT_TRUE(request(asked)) << "served before the swap";

  bool swapped = false;
  // Runs on the request's thread, before each open, and acts the first time the target comes up.
  // The flag needs no lock, because the test reads it after pending.get() has returned.
  auto hook = [&](const fs::path& next) {
    if (next != target || swapped) return;
    c.swap(target, dir_.path());
    swapped = true;
  };
  // A request that waited on a pipe would never answer: run it aside, and free
  // it by opening the pipe's other end if it does not answer in time.
  auto pending = std::async(std::launch::async, [&] { return request(asked, hook); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The open below does not block: if nobody is reading the pipe it fails at once. Without it a
    // stuck request would also hang pending.get(), and the test would not end.
    ADD_FAILURE() << "the request waited on the swapped name";
    ::close(::open(target.c_str(), O_WRONLY | O_NONBLOCK));
  }
  auto got = pending.get();
  // Shows that the route really reached the target through the hook. Otherwise the refusal would
  // say nothing about the swap.
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(got) << "served " << (got ? read_all(got->fd.get()) : "");
}

void to_file_link(const fs::path& name, const fs::path& outside) {
  // The name has to be free first, since creating a link or a pipe fails on an existing one.
  fs::remove(name);
  fs::create_symlink(outside / "outside.png", name);
}
void to_pipe(const fs::path& name, const fs::path&) {
  fs::remove(name);
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
}
void to_folder_link(const fs::path& name, const fs::path& outside) {
  // The folder is not empty, so a plain remove would fail. The link leads to "out-dir", which
  // holds both "m1.png" and "r 1.jpg", so the rest of each requested path would still resolve.
  fs::remove_all(name);
  fs::create_directory_symlink(outside / "out-dir", name);
}

// The cases swap the file itself, a folder on the way and the scope folder. They are named by
// index because the descriptions contain spaces, which GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetSwap,
    ::testing::Values(SwapCase{"file to a link", "moments/m1.png", "moments/m1.png", to_file_link},
                      SwapCase{"file to a pipe", "moments/m1.png", "moments/m1.png", to_pipe},
                      SwapCase{"folder to a link", "rel_images/sub/r 1.jpg", "rel_images/sub", to_folder_link},
                      SwapCase{"scope folder to a link", "moments/m1.png", "moments", to_folder_link}),
    [](const auto& info) { return std::to_string(info.index); });

// The folder descriptor writers, deleters and the sweep work from.
TEST(DataFolder, OpensRealFoldersOnlyAndCreatesMissingOnesWhenAsked) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  put(data / "real" / "sub" / "f.txt", "f");
  put(data / "a-file", "x");
  put(dir / "outside" / "sub" / "f.txt", "outside");
  fs::create_directory_symlink(dir / "outside", data / "linked");
  fs::create_directory_symlink(dir / "outside" / "sub", data / "real" / "sub-link");
  fs::create_directory_symlink(dir / "gone", data / "dangling");
  fs::create_directory_symlink(dir / "data", dir / "alias");

  // ELOOP is expected for a link at any level below the data folder, with or without create, and
  // even if it dangles. A path with ".." gives EINVAL although it would land on a real folder.
  // With create, missing levels are made, including the data folder itself.
  struct Case {
    fs::path data;
    const char* folder;
    bool create;
    int err;  // 0: opened
  } cases[] = {
      {data, "real", false, 0},
      {data, "real/sub", false, 0},
      {dir / "alias", "real/sub", false, 0},  // the data folder itself may be a link
      {data, "missing", false, ENOENT},
      {data, "linked", false, ELOOP},
      {data, "linked", true, ELOOP},
      {data, "linked/sub", true, ELOOP},
      {data, "real/sub-link", true, ELOOP},
      {data, "dangling", true, ELOOP},
      {data, "a-file", true, ENOTDIR},
      {data, "real/../real", false, EINVAL},
      {data, "new/deeper", true, 0},
      {dir / "new-data", "made", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.folder, c.create));
    auto opened = open_data_folder(c.data, c.folder, c.create);
    if (c.err == 0) {
      ASSERT_TRUE(opened) << opened.error().text;
      // Comparing inodes shows that the descriptor is on the folder found under that name. Using
      // lstat keeps a link in the last place from passing as its target.
      struct stat by_fd {}, by_name {};
      ASSERT_EQ(::fstat(opened->get(), &by_fd), 0);
      ASSERT_EQ(::lstat((c.data / c.folder).c_str(), &by_name), 0);
      EXPECT_TRUE(S_ISDIR(by_name.st_mode));
      EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().err, c.err);
      // linked() separates a refused link from other failures such as ENOENT or ENOTDIR.
      EXPECT_EQ(opened.error().linked(), c.err == ELOOP);
      EXPECT_EQ(opened.error().text, std::generic_category().message(c.err));
    }
  }
  // Nothing was made outside, nor where a link or a file stood.
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "linked"));
  // A followed link would have left new entries here, as some of the cases above ask for creation
  // through one.
  EXPECT_EQ(test::names_in(dir / "outside"), std::vector<std::string>{"sub"});
  EXPECT_EQ(test::names_in(dir / "outside" / "sub"), std::vector<std::string>{"f.txt"});
}

// The extension is matched without regard to case. An unknown extension and a missing one both
// fall back to the generic binary type.
TEST(AssetScope, ContentTypes) {
  EXPECT_EQ(asset_content_type("/a/b.PNG"), "image/png");
  EXPECT_EQ(asset_content_type("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(asset_content_type("/a/b.mp3"), "audio/mpeg");
  EXPECT_EQ(asset_content_type("/a/b"), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/a/b.db"), "application/octet-stream");
}

}  // namespace
}  // namespace mirelo
