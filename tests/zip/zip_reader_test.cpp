#include <sys/stat.h>
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <fmt/core.h>

#include "base/zip.h"
#include "zip_fixtures.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::TempDir;
using ::testing::HasSubstr;

// Content that spans several read chunks and mixes compressible text with noise.
std::string content() { return test::sample_text(150000) + test::random_bytes(70000); }

ZipReader open_ok(const fs::path& path) {
  auto r = zip_reader_open(path);
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

fs::path crafted(const TempDir& dir, const std::vector<RawEntry>& entries,
                 const char* name = "c.zip") {
  test::write_file(dir / name, test::build_zip(entries));
  return dir / name;
}

// Feeds a sink that only counts, to see how much a refused entry let through.
struct Counted {
  std::uint64_t bytes = 0;
  int calls = 0;
  ZipSink sink() {
    return [this](std::string_view piece) -> std::expected<void, std::string> {
      bytes += piece.size();
      ++calls;
      return {};
    };
  }
};

TEST(ZipReader, ReadsEveryMethod) {
  // The archive library here decodes stored, Deflate and bzip2 itself; the
  // fixtures for those come from its own writer.
  ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1));
  const std::string data = content();
  TempDir dir;
  test::write_with_libzip(dir / "lib.zip", {{"stored.bin", data, ZIP_CM_STORE},
                                           {"deflate.bin", data, ZIP_CM_DEFLATE},
                                           {"bzip2.bin", data, ZIP_CM_BZIP2}});
  RawEntry two_frames = test::zstd_entry("zstd-2.bin", data);
  two_frames.stored = test::zstd_frame(data.substr(0, 100000)) + test::zstd_frame(data.substr(100000));
  crafted(dir,
          {test::lzma_entry("lzma-eos.bin", data, true), test::lzma_entry("lzma.bin", data, false),
           test::zstd_entry("zstd.bin", data), two_frames, test::lzma_entry("lzma-empty", "", true),
           test::zstd_entry("zstd-empty", "")},
          "raw.zip");

  const struct {
    const char* archive;
    const char* entry;
    std::uint16_t method;
    std::size_t size;
  } cases[] = {
      {"lib.zip", "stored.bin", kZipStored, data.size()},
      {"lib.zip", "deflate.bin", kZipDeflate, data.size()},
      {"lib.zip", "bzip2.bin", kZipBzip2, data.size()},
      {"raw.zip", "lzma-eos.bin", kZipLzma, data.size()},
      {"raw.zip", "lzma.bin", kZipLzma, data.size()},
      {"raw.zip", "zstd.bin", kZipZstd, data.size()},
      {"raw.zip", "zstd-2.bin", kZipZstd, data.size()},
      {"raw.zip", "lzma-empty", kZipLzma, 0},
      {"raw.zip", "zstd-empty", kZipZstd, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto reader = open_ok(dir / c.archive);
    auto info = zip_reader_find(reader, c.entry);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->method, c.method);
    EXPECT_EQ(info->size, c.size);
    auto got = zip_reader_read(reader, c.entry, c.size);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, data.substr(0, c.size));

    auto written = zip_reader_extract(reader, c.entry, dir / "out.bin", c.size);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.size);
    EXPECT_EQ(test::read_file(dir / "out.bin"), data.substr(0, c.size));
  }
}

TEST(ZipReader, ListsEntriesInOrderWithTheirFacts) {
  TempDir dir;
  RawEntry folder = test::stored_entry("models/", "");
  folder.external_attrs = (040755u << 16) | 0x10;
  auto path = crafted(dir, {test::deflate_entry("a.txt", "hello hello hello"), folder,
                            test::zstd_entry("models/b.bin", "bb")});
  auto r = open_ok(path);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "a.txt");
  EXPECT_EQ(r.entries[0].size, 17u);
  EXPECT_EQ(r.entries[0].crc32, test::crc_of("hello hello hello"));
  EXPECT_EQ(r.entries[0].method, kZipDeflate);
  EXPECT_FALSE(r.entries[0].is_dir);
  EXPECT_TRUE(r.entries[1].is_dir);
  EXPECT_EQ(r.entries[2].name, "models/b.bin");
  EXPECT_EQ(r.entries[2].index, 2u);
  EXPECT_EQ(r.entries[2].method, kZipZstd);
}

TEST(ZipReader, ReadsAnArchiveFromTheZipTool) {
  TempDir dir;
  // Piped input makes the tool write a data descriptor after the data.
  auto made = test::run_command("printf 'piped content' | zip -q " +
                                test::shell_quote(dir / "tool.zip") + " -");
  ASSERT_EQ(made.status, 0) << made.output;
  auto r = open_ok(dir / "tool.zip");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(zip_reader_read(r, "-", 100).value(), "piped content");
}

TEST(ZipReader, DeclaredSizeOverTheCapIsRefusedBeforeDecoding) {
  const std::string data = test::sample_text(5000);
  TempDir dir;
  auto path = crafted(dir, {test::deflate_entry("d", data), test::lzma_entry("l", data, true),
                            test::zstd_entry("z", data), test::stored_entry("s", data)});
  auto r = open_ok(path);
  for (const char* name : {"d", "l", "z", "s"}) {
    SCOPED_TRACE(name);
    Counted counted;
    auto refused = zip_reader_stream(r, name, data.size() - 1, counted.sink());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("over the limit of 4999 bytes"));
    EXPECT_EQ(counted.calls, 0);

    auto extracted = zip_reader_extract(r, name, dir / "out", data.size() - 1);
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(dir / "out"));

    // Exactly at the cap is fine.
    EXPECT_EQ(zip_reader_read(r, name, data.size()).value(), data);
  }
}

// A header that declares 100 bytes over data that decodes to 1 MiB: decoding
// stops right after the declared size; the sink never sees more than it.
TEST(ZipReader, LyingSizeStopsDecodingAtTheDeclaredSize) {
  const std::string big(1 << 20, 'a');
  const std::string head = big.substr(0, 100);
  auto lie = [&](RawEntry e) {
    e.size = head.size();
    e.crc = test::crc_of(head);
    return e;
  };
  TempDir dir;
  auto path = crafted(dir, {lie(test::deflate_entry("d", big)), lie(test::lzma_entry("l", big, true)),
                            lie(test::lzma_entry("l2", big, false)), lie(test::zstd_entry("z", big))});
  auto r = open_ok(path);
  for (const char* name : {"d", "l", "l2", "z"}) {
    SCOPED_TRACE(name);
    Counted counted;
    auto got = zip_reader_stream(r, name, 1000, counted.sink());
    ASSERT_FALSE(got);
    EXPECT_LE(counted.bytes, head.size());

    auto extracted = zip_reader_extract(r, name, dir / "out", 1000);
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipReader, DamagedDataIsRefused) {
  const std::string data = test::sample_text(20000);
  auto bad_crc = [&](RawEntry e) {
    e.crc ^= 1;
    return e;
  };
  auto cut = [&](RawEntry e) {
    e.stored.resize(e.stored.size() / 2);
    return e;
  };
  auto junk_after = [&](RawEntry e) {
    e.stored += "junk";
    return e;
  };
  auto longer = [&](RawEntry e) {  // declares more than the data holds
    e.size += 1;
    return e;
  };
  const struct {
    const char* what;
    RawEntry entry;
    const char* text;
  } cases[] = {
      {"stored, wrong CRC", bad_crc(test::stored_entry("e", data)), "CRC"},
      {"deflate, wrong CRC", bad_crc(test::deflate_entry("e", data)), "CRC"},
      {"lzma, wrong CRC", bad_crc(test::lzma_entry("e", data, true)), "CRC"},
      {"zstd, wrong CRC", bad_crc(test::zstd_entry("e", data)), "CRC"},
      {"deflate, cut short", cut(test::deflate_entry("e", data)), ""},
      {"lzma, cut short", cut(test::lzma_entry("e", data, true)), "truncated"},
      {"lzma without end marker, cut short", cut(test::lzma_entry("e", data, false)), "truncated"},
      {"zstd, cut short", cut(test::zstd_entry("e", data)), "truncated"},
      {"deflate, shorter than declared", longer(test::deflate_entry("e", data)), ""},
      {"lzma, shorter than declared", longer(test::lzma_entry("e", data, true)), "LZMA"},
      {"lzma, bytes after its end marker", junk_after(test::lzma_entry("e", data, true)),
       "continues past"},
      {"zstd, bytes after its frame", junk_after(test::zstd_entry("e", data)), "corrupt"},
      {"zstd, shorter than declared", longer(test::zstd_entry("e", data)), "fewer than"},
      {"lzma header only", RawEntry{"e", 14, 0, std::string("\x10\x02\x05", 3), 0, 10}, "header"},
      {"lzma with 4 property bytes",
       RawEntry{"e", 14, 0, std::string("\x10\x02\x04\x00\x5d\x00\x00\x01\x00", 9), 0, 10},
       "properties"},
      {"zstd garbage", RawEntry{"e", 93, 0, "not zstd at all", 0, 10}, "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = crafted(dir, {c.entry});
    auto r = zip_reader_open(path);
    ASSERT_TRUE(r) << r.error();
    auto got = zip_reader_read(*r, "e", 1 << 20);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr(c.text));
    ASSERT_FALSE(zip_reader_extract(*r, "e", dir / "out", 1 << 20));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipReader, EncryptedAndUnknownMethodsAreRefusedBeforeDecoding) {
  RawEntry encrypted = test::stored_entry("secret.db", std::string(12, 'k') + "cipher");
  encrypted.flags |= 1;  // traditional encryption
  RawEntry ppmd = test::stored_entry("ppmd.bin", "whatever");
  ppmd.method = 98;
  TempDir dir;
  auto path = crafted(dir, {encrypted, ppmd});
  auto r = open_ok(path);
  EXPECT_TRUE(r.entries[0].encrypted);
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"secret.db", "is encrypted"}, {"ppmd.bin", "compression method 98"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counted counted;
    auto got = zip_reader_stream(r, c.name, 1000, counted.sink());
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr(c.text));
    EXPECT_EQ(counted.calls, 0);
    ASSERT_FALSE(zip_reader_extract(r, c.name, dir / "out", 1000));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipReader, LookupIsExact) {
  TempDir dir;
  auto path = crafted(dir, {test::stored_entry("Mirelo.db", "1"), test::stored_entry("dir/a.txt", "2"),
                            test::stored_entry("./b", "3"), test::stored_entry("模型.vrm", "4")});
  auto r = open_ok(path);
  const struct {
    const char* name;
    const char* found;  // content, or nullptr when absent
  } cases[] = {
      {"Mirelo.db", "1"}, {"mirelo.db", nullptr}, {"MIRELO.DB", nullptr},
      {"dir/a.txt", "2"}, {"dir//a.txt", nullptr}, {"/dir/a.txt", nullptr},
      {"dir\\a.txt", nullptr}, {"a.txt", nullptr}, {"./b", "3"},
      {"b", nullptr},     {"模型.vrm", "4"},      {"dir/a.txt ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = zip_reader_find(r, c.name);
    auto got = zip_reader_read(r, c.name, 10);
    if (c.found) {
      ASSERT_TRUE(info);
      EXPECT_EQ(info->name, c.name);
      EXPECT_EQ(got.value(), c.found);
    } else {
      EXPECT_FALSE(info);
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), HasSubstr("no entry named"));
    }
  }
}

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(ZipReader, EntryIsExtractedOnlyToTheGivenPath) {
  TempDir dir;
  fs::create_directories(dir / "work" / "in");
  test::write_file(dir / "work" / "x", "untouched");
  auto path = crafted(dir, {test::stored_entry("../x", "escaped?"),
                            test::stored_entry("/tmp/abs", "absolute?")},
                      "work/in/evil.zip");
  auto r = open_ok(path);
  ASSERT_EQ(zip_reader_extract(r, "../x", dir / "work" / "in" / "dest.bin", 100).value(), 8u);
  ASSERT_EQ(zip_reader_extract(r, "/tmp/abs", dir / "work" / "in" / "dest2.bin", 100).value(), 9u);
  EXPECT_EQ(test::read_file(dir / "work" / "in" / "dest.bin"), "escaped?");
  EXPECT_EQ(test::read_file(dir / "work" / "x"), "untouched");
  EXPECT_EQ(files_under(dir / "work"),
            (std::set<std::string>{"in", "in/evil.zip", "in/dest.bin", "in/dest2.bin", "x"}));
}

TEST(ZipReader, ExtractDoesNotWriteThroughALink) {
  TempDir dir;
  auto path = crafted(dir, {test::stored_entry("e", "data")});
  test::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "dest");
  auto r = open_ok(path);
  EXPECT_FALSE(zip_reader_extract(r, "e", dir / "dest", 100));
  EXPECT_EQ(test::read_file(dir / "victim"), "keep");
}

TEST(ZipReader, OnlyARegularFileIsOpened) {
  TempDir dir;
  auto good = crafted(dir, {test::stored_entry("mirelo.db", "db")}, "good.zip");
  fs::create_symlink(good, dir / "link.zip");
  fs::create_directory(dir / "folder.zip");
  ASSERT_EQ(mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  test::write_file(dir / "text.zip", "just some text, not an archive");
  test::write_file(dir / "empty.zip", "");
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"link.zip", "symbolic link"},
      {"folder.zip", "not a regular file"},
      {"pipe.zip", "not a regular file"},
      {"missing.zip", "No such file or directory"},
      {"text.zip", "not a readable ZIP archive"},
      {"empty.zip", "not a readable ZIP archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = zip_reader_open(dir / c.name);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr(c.text));
  }
  EXPECT_TRUE(zip_reader_open(good));
}

TEST(ZipReader, InconsistentArchivesAreRefused) {
  TempDir dir;
  // Two entries of one name.
  auto dup = crafted(dir, {test::stored_entry("mirelo.db", "one"), test::stored_entry("mirelo.db", "two")},
                     "dup.zip");
  EXPECT_FALSE(zip_reader_open(dup));

  // The local header names another file than the central directory.
  std::string bytes = test::build_zip({test::stored_entry("mirelo.db", "db")});
  bytes[30] = 'M';
  test::write_file(dir / "mismatch.zip", bytes);
  EXPECT_FALSE(zip_reader_open(dir / "mismatch.zip"));
}

TEST(ZipReader, ReadsWhatTheWriterWrote) {
  TempDir dir;
  const std::string data = content();
  auto w = zip_writer_create(dir / "w.zip");
  ASSERT_TRUE(zip_writer_add_bytes(*w, "manifest.json", "{}", {}));
  ASSERT_TRUE(zip_writer_add_bytes(*w, "chunks.bin", data, {}));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto r = open_ok(dir / "w.zip");
  EXPECT_EQ(zip_reader_read(r, "manifest.json", 2).value(), "{}");
  EXPECT_EQ(zip_reader_read(r, "chunks.bin", data.size()).value(), data);
}

TEST(ZipReader, LimitsAreCheckedBeforeTheArchiveIsParsed) {
  TempDir dir;
  const std::string one = test::build_zip({test::stored_entry("a", "1")});
  test::write_file(dir / "one.zip", one);
  EXPECT_TRUE(zip_reader_open(dir / "one.zip", {one.size(), 1}));
  auto big = zip_reader_open(dir / "one.zip", {one.size() - 1, 1});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), fmt::format("the archive is {} bytes, over the limit of {} bytes", one.size(), one.size() - 1));
  auto many = zip_reader_open(dir / "one.zip", {UINT64_MAX, 0});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "the archive declares 1 entries, over the limit of 0");

  // Every end record in the tail counts, also one hidden in the comment.
  std::string fake_end;
  test::put32(fake_end, 0x06054b50);
  test::put32(fake_end, 0);
  test::put16(fake_end, 1000);
  test::put16(fake_end, 1000);
  test::put32(fake_end, 0);
  test::put32(fake_end, 0);
  test::put16(fake_end, 0);
  std::string commented = one;
  commented[commented.size() - 2] = static_cast<char>(fake_end.size());
  test::write_file(dir / "comment.zip", commented + fake_end);
  ASSERT_TRUE(zip_reader_open(dir / "comment.zip"));
  auto hidden = zip_reader_open(dir / "comment.zip", {UINT64_MAX, 64});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "the archive declares 1000 entries, over the limit of 64");

  // The count of a ZIP64 end record named by a locator.
  std::string zip64 = one.substr(0, one.size() - 22);
  const std::uint64_t end64_at = zip64.size();
  std::string end64;
  test::put32(end64, 0x06064b50);
  test::put32(end64, 44);  // size of the rest (low half)
  test::put32(end64, 0);
  test::put16(end64, 45);
  test::put16(end64, 45);
  test::put32(end64, 0);
  test::put32(end64, 0);
  for (int i = 0; i < 2; ++i) {  // entries on this disk, entries in all
    test::put32(end64, 0);
    test::put32(end64, 0x100);
  }
  end64.append(16, '\0');  // directory size and offset
  std::string locator;
  test::put32(locator, 0x07064b50);
  test::put32(locator, 0);
  test::put32(locator, static_cast<std::uint32_t>(end64_at));
  test::put32(locator, 0);
  test::put32(locator, 1);
  test::write_file(dir / "zip64.zip", zip64 + end64 + locator + one.substr(one.size() - 22));
  auto huge = zip_reader_open(dir / "zip64.zip", {UINT64_MAX, 64});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the archive declares 1099511627776 entries, over the limit of 64");
}

}  // namespace
}  // namespace mirelo
