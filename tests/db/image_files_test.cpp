#include "db/image_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A data folder whose "moments" is a real folder (a picture, a subfolder, and a
// subfolder that links out) and whose "chat_images" is itself a link to a folder
// outside; and a link to the data folder.
struct LinkedFolders {
  TempDir root;
  const fs::path data = fs::canonical(root.path()) / "data";
  const fs::path outside = fs::canonical(root.path()) / "outside";

  LinkedFolders() {
    fs::create_directories(data / "moments" / "sub");
    fs::create_directories(outside / "x");
    for (const fs::path& p : {data / "moments" / "a.jpg", data / "moments" / "sub" / "b.jpg", outside / "a.jpg",
                              outside / "x" / "a.jpg"})
      write_file(p, "jpeg");
    fs::create_directory_symlink(outside, data / "chat_images");
    fs::create_directory_symlink(outside, data / "moments" / "linked");
    fs::create_directory_symlink(data, root / "data-link");
  }
};

// One cache for all the rows, as a listing has: a refused folder does not spoil
// the others, nor they it.
TEST(ResolveStoredImagePath, NoFolderBelowTheDataFolderIsFollowedThroughALink) {
  LinkedFolders f;
  struct Case {
    const char* stored;
    std::string expected;  // the path, or the refusal
  } cases[] = {
      {"moments/a.jpg", (f.data / "moments" / "a.jpg").string()},
      {"chat_images/a.jpg", "路径指向图片目录之外: chat_images/a.jpg"},
      {"moments/sub/b.jpg", (f.data / "moments" / "sub" / "b.jpg").string()},
      {"chat_images/x/a.jpg", "路径指向图片目录之外: chat_images/x/a.jpg"},
      {"moments/linked/a.jpg", "路径指向图片目录之外: moments/linked/a.jpg"},
      // Nothing there, and nothing followed on the way.
      {"moments/missing/a.jpg", (f.data / "moments" / "missing" / "a.jpg").string()},
      {"chat_images/a.jpg", "路径指向图片目录之外: chat_images/a.jpg"},
      {"moments/a.jpg", (f.data / "moments" / "a.jpg").string()},
  };
  ImageFolders folders{f.data, {}};
  for (const Case& c : cases) {
    auto path = resolve_stored_image_path(folders, c.stored);
    EXPECT_EQ(path ? path->string() : path.error(), c.expected) << c.stored;
  }
}

// The data folder itself may be reached by a link: its real path is named.
TEST(ResolveStoredImagePath, TheDataFolderMayBeALink) {
  LinkedFolders f;
  ImageFolders folders{f.root / "data-link", {}};
  auto path = resolve_stored_image_path(folders, "moments/a.jpg");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, f.data / "moments" / "a.jpg");
}

TEST(CheckedStoredImagePath, ALinkedFolderGivesNoneWithOneLogLine) {
  LinkedFolders f;
  LogCapture log;
  EXPECT_EQ(checked_stored_image_path(f.data, "chat_images/a.jpg", "chat"), std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "[chat] 跳过图片路径 路径指向图片目录之外: chat_images/a.jpg");
}

}  // namespace
}  // namespace mirelo
