// The picture checks in-process, where large payloads cost no transport.
#include "commands/relgraph/images.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

using namespace std::string_literals;

// Feeds a table of payloads to save_relgraph_image, with one data directory shared by the whole
// table, and compares each answer with the expected error text. The saved files are counted
// afterwards, so a refused payload that left a file behind would show. The last check hands in a
// failed directory instead of a path.
TEST(RelImages, LimitsDecodingAndContentChecks) {
  TempDir data;
  struct Case {
    const char* kind;
    std::string data;
    std::string error;  // "" when stored
  };
  // An avatar may hold 1048576 bytes and a bg 6291456; one byte more is refused. With length * 3 /
  // 4 as the estimate, 16777220 characters give 12582915, over 2 * 6291456 = 12582912, while
  // 16777217 round down to exactly that and go on to fail in decoding.
  const Case cases[] = {
      {"avatar", base64_encode(png_bytes(1048576)), ""},
      {"avatar", base64_encode(png_bytes(1048577)), "图片超过 1MB 上限"},
      {"bg", base64_encode(png_bytes(6291456)), ""},
      {"bg", base64_encode(png_bytes(6291457)), "图片超过 6MB 上限"},
      // The length alone refuses a payload estimated over twice the limit, before
      // decoding: so even one that is no Base64 at all.
      {"bg", std::string(16777220, '*'), "图片超过 6MB 上限"},
      {"bg", std::string(16777220, 'A'), "图片超过 6MB 上限"},
      {"avatar", std::string(2796204, '*'), "图片超过 1MB 上限"},
      {"bg", std::string(16777217, '*'), "图片 base64 无效: invalid byte 42 at offset 0"},
      {"avatar", "data:image/png;base64," + base64_encode(png_bytes(8)) + "\n",
       "图片 base64 无效: invalid byte 10 at offset 12"},
      {"avatar", "iVBORw0KGgo", "图片 base64 无效: invalid length 11"},
      {"avatar", base64_encode("BM......"), "仅支持真实的 PNG、JPEG 或 WebP 图片"},
      {"avatar", base64_encode("\xff\xd8"s), "仅支持真实的 PNG、JPEG 或 WebP 图片"},
      {"avatar", base64_encode("\x89PNG\r\n\x1a"s), "仅支持真实的 PNG、JPEG 或 WebP 图片"},
      {"avatar", base64_encode("RIFF\0\0\0\0WEB"s), "仅支持真实的 PNG、JPEG 或 WebP 图片"},
      {"avatar", "", "仅支持真实的 PNG、JPEG 或 WebP 图片"},
      {"avatar", base64_encode("\xff\xd8\xff"s), ""},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    auto r = save_relgraph_image(data.path(), c.kind, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.data.size() << ": " << r.error();
      stored += r.has_value();
    } else {
      // error() may be read only when no value is held, so a payload stored against expectation
      // compares as an empty string.
      EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.kind << " " << c.data.size();
    }
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data / "rel_images")) ++files;
  EXPECT_EQ(files, stored);
  EXPECT_EQ(stored, 3u);

  // The directory's error comes back before the empty payload is judged, which would have given
  // the picture type text.
  EXPECT_EQ(save_relgraph_image(std::unexpected(std::string("no home")), "avatar", "").error(), "no home");
}

}  // namespace
}  // namespace mirelo::test
