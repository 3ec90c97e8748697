// Picture commands through the headless host.
#include <gtest/gtest.h>

#include <fstream>

#include "base/encoding.h"
#include "relgraph_host.h"
#include "support/files.h"

namespace mirelo::test {
namespace {

using namespace std::string_literals;
using ImagesHost = RelGraphHost;

// With the error_code overload a missing folder gives an empty list instead of an exception. Names
// are sorted because directory order is unspecified.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ImagesHost, DataUrlAndBareBase64StoreTheSameBytesUpToTheLimit) {
  // Exactly 1 MiB, the largest size accepted; the refusal test goes one byte further.
  const std::string bytes = png_bytes(1048576);
  Json a =
      ok("save_relgraph_image", {{"kind", "avatar"}, {"dataB64", "data:image/png;base64," + base64_encode(bytes)}});
  Json b = ok("save_relgraph_image", {{"kind", "avatar"}, {"dataB64", base64_encode(bytes)}});
  ASSERT_TRUE(a.is_string() && b.is_string());
  // The same picture saved twice gets two names, so deleting one leaves the other alone.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.get<std::string>().ends_with(".png"));
  // 36 characters plus the four of ".png".
  EXPECT_EQ(a.get<std::string>().size(), 40u);
  EXPECT_EQ(read_file(images_dir() / a.get<std::string>()), bytes);
  EXPECT_EQ(read_file(images_dir() / b.get<std::string>()), bytes);
  // JPEG (three bytes are enough) and WebP are kept as they are, under ".png".
  Json jpeg = ok("save_relgraph_image", {{"kind", "bg"}, {"dataB64", base64_encode("\xff\xd8\xff"s)}});
  // The s suffix keeps the zero bytes; converted from a plain literal, the string would end after
  // RIFF.
  Json webp = ok("save_relgraph_image", {{"kind", "bg"}, {"dataB64", base64_encode("RIFF\0\0\0\0WEBPVP8 "s)}});
  EXPECT_EQ(read_file(images_dir() / jpeg.get<std::string>()), "\xff\xd8\xff"s);
  EXPECT_EQ(read_file(images_dir() / webp.get<std::string>()), "RIFF\0\0\0\0WEBPVP8 "s);
  EXPECT_EQ(files_in(images_dir()).size(), 4u);
}

TEST_F(ImagesHost, RefusedUploadsLeaveNoFile) {
  EXPECT_EQ(err("save_relgraph_image", {{"kind", "BG"}, {"dataB64", base64_encode(png_bytes(8))}}),
            "图片类型必须是 avatar 或 bg");
  // Payloads of many megabytes are refused in-process (images_test.cpp): through
  // the transport they cost seconds in the sanitizer build.
  EXPECT_EQ(err("save_relgraph_image", {{"kind", "avatar"}, {"dataB64", base64_encode(png_bytes(1048577))}}),
            "图片超过 1MB 上限");
  // No file name or type is sent with these bytes, so the refusal rests on the content itself.
  EXPECT_EQ(err("save_relgraph_image", {{"kind", "avatar"}, {"dataB64", base64_encode("GIF89a......")}}),
            "仅支持真实的 PNG、JPEG 或 WebP 图片");
  // This also holds if the folder was never created, since files_in then returns an empty list.
  EXPECT_EQ(files_in(images_dir()), std::vector<std::string>{});
}

TEST_F(ImagesHost, DeletionTakesOnlyPlainPngNames) {
  // A folder with an acceptable name passes the name check and so reaches the removal step, which
  // must then fail.
  std::filesystem::create_directories(images_dir() / "dir.png");
  // Files with these names really exist, so x.PNG and C:x.png are refused for their names and not
  // because nothing was found.
  for (const char* name : {"x.png", "x.PNG", "C:x.png"}) write_file(images_dir() / name, "keep");
  for (const char* bad : {"../mirelo.db", "C:x.png", "c:x.png", "./x.png", "x.PNG", "x.png/", "", "..", ".",
                          "sub/x.png", "sub\\x.png", "/x.png"}) {
    EXPECT_EQ(err("delete_relgraph_image", {{"file", bad}}), "关系链图片文件名非法") << bad;
  }
  // The s suffix passes the name on beyond its zero byte. Cut at that byte it would read x.png, a
  // file that exists, so the listing below also shows that it was not deleted.
  EXPECT_EQ(err("delete_relgraph_image", {{"file", "x.png\0y.png"s}}), "关系链图片文件名非法");
  EXPECT_EQ(files_in(images_dir()), (std::vector<std::string>{"C:x.png", "dir.png", "x.PNG", "x.png"}));
  EXPECT_TRUE(std::filesystem::exists(db()));

  EXPECT_EQ(ok("delete_relgraph_image", {{"file", "x.png"}}), Json(nullptr));
  EXPECT_EQ(ok("delete_relgraph_image", {{"file", "x.png"}}), Json(nullptr));  // gone already
  // The different message shows that the name was accepted and the removal itself failed; the
  // folder must still be there afterwards.
  EXPECT_TRUE(err("delete_relgraph_image", {{"file", "dir.png"}}).starts_with("删除关系链图片失败: "));
  EXPECT_EQ(files_in(images_dir()), (std::vector<std::string>{"C:x.png", "dir.png", "x.PNG"}));
}

}  // namespace
}  // namespace mirelo::test
