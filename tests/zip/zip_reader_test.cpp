/*
 * Drives the ZIP reader's open, find, read, stream and extract over archives crafted byte by byte,
 * written by libzip and the zip command, or made by other archivers. A test typically builds an
 * archive in a temporary folder, opens it, and asks for an entry by name with a cap on its size.
 * Refusals come at two stages: an ambiguous structure fails on opening, while bad data, a
 * forbidden type or an excessive size fails only when that entry is read. After a refused
 * extraction the tests look for the output file, because none may be left behind.
 */
#include <sys/stat.h>
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <fmt/core.h>

#include "base/hash.h"
#include "base/zip.h"
#include "support/programs.h"
#include "zip_fixtures.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::TempDir;
using ::testing::HasSubstr;

// Content that spans several read chunks and mixes compressible text with noise.
std::string content() { return test::sample_text(150000) + test::random_bytes(70000); }

// Throws instead of asserting, since fatal gtest assertions work only in functions returning void.
// The exception ends the test and carries the reader's message.
ZipReader open_ok(const fs::path& path) {
  auto r = zip_reader_open(path);
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// The name may include subfolders, but they must exist already. Entries are written as given, with
// whatever wrong sizes or checksums they declare.
fs::path crafted(const TempDir& dir, const std::vector<RawEntry>& entries,
                 const char* name = "c.zip") {
  test::write_file(dir / name, test::build_zip(entries));
  return dir / name;
}

// Feeds a sink that only counts, to see how much a refused entry let through.
struct Counted {
  std::uint64_t bytes = 0;
  int calls = 0;
  // The sink holds a pointer to this object, so the object must stay in place while the sink is
  // used. It always reports success, so a refusal seen by a test comes from the reader.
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
  // The CRC and size still describe the whole content, so the entry is valid only if the decoder
  // goes on into the second frame after the first 100000 bytes.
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
  // The cap passed below is exactly the entry's size, 0 for the empty ones, so each case also
  // checks that the limit is inclusive. For those, substr(0, 0) makes the same comparisons expect
  // an empty result.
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

    // All cases write to the same path, so extraction must also replace a regular file left by the
    // previous case, including a longer one.
    auto written = zip_reader_extract(reader, c.entry, dir / "out.bin", c.size);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.size);
    EXPECT_EQ(test::read_file(dir / "out.bin"), data.substr(0, c.size));
  }
}

TEST(ZipReader, ListsEntriesInOrderWithTheirFacts) {
  TempDir dir;
  RawEntry folder = test::stored_entry("models/", "");
  // The high half is the Unix mode of a folder, the low byte's 0x10 the DOS folder attribute.
  folder.external_attrs = (040755u << 16) | 0x10;
  auto path = crafted(dir, {test::deflate_entry("a.txt", "hello hello hello"), folder,
                            test::zstd_entry("models/b.bin", "bb")});
  auto r = open_ok(path);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "a.txt");
  // The size is the uncompressed one: 17 characters of text, whatever Deflate made of them.
  EXPECT_EQ(r.entries[0].size, 17u);
  EXPECT_EQ(r.entries[0].crc32, test::crc_of("hello hello hello"));
  EXPECT_EQ(r.entries[0].method, kZipDeflate);
  EXPECT_FALSE(r.entries[0].is_dir);
  EXPECT_TRUE(r.entries[1].is_dir);
  EXPECT_EQ(r.entries[2].name, "models/b.bin");
  // The index is zero-based and counts the folder as well.
  EXPECT_EQ(r.entries[2].index, 2u);
  EXPECT_EQ(r.entries[2].method, kZipZstd);
}

TEST(ZipReader, ReadsAnArchiveFromTheZipTool) {
  TempDir dir;
  test::write_file(dir / "in.txt", "piped content");
  // Writing to a pipe makes the tool put a data descriptor after the data.
  auto made = test::run_command("cd " + test::shell_quote(dir.path()) + " && zip -q - in.txt | cat >tool.zip");
  // Stops here with the tool's output if the zip command is missing or fails, instead of reporting
  // a reader error later.
  ASSERT_EQ(made.status, 0) << made.output;
  auto r = open_ok(dir / "tool.zip");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(zip_reader_read(r, "in.txt", 100).value(), "piped content");

  // What it reads from its standard input it records as a pipe.
  made = test::run_command("printf 'piped content' | zip -q " + test::shell_quote(dir / "stdin.zip") + " -");
  ASSERT_EQ(made.status, 0) << made.output;
  auto in = open_ok(dir / "stdin.zip");
  // The tool names the entry "-". Its recorded type makes the reader refuse it, although the data
  // is intact.
  EXPECT_EQ(zip_reader_read(in, "-", 100).error(), "entry \"-\" is a pipe, not a regular file");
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
    // The cap is 4999 for 5000 bytes, one too few. The zero calls below show that the declared
    // size was judged before a single piece reached the sink, also for stored data.
    auto refused = zip_reader_stream(r, name, data.size() - 1, counted.sink());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("over the limit of 4999 bytes"));
    EXPECT_EQ(counted.calls, 0);

    auto extracted = zip_reader_extract(r, name, dir / "out", data.size() - 1);
    ASSERT_FALSE(extracted);
    // A refused extraction must not leave even an empty file; a leftover from one method would
    // also fail the checks of the next.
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
  // The CRC is made to fit the first 100 bytes, so a reader that stopped there and checked only
  // size and CRC would accept the entry. Only noticing that more data follows exposes the lie.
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
    // The cap of 1000 is above the declared 100, so the refusal cannot come from the cap.
    auto got = zip_reader_stream(r, name, 1000, counted.sink());
    ASSERT_FALSE(got);
    // An upper bound, not an equality: how much is passed on before the failure is left to the
    // decoder.
    EXPECT_LE(counted.bytes, head.size());

    auto extracted = zip_reader_extract(r, name, dir / "out", 1000);
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipReader, DamagedDataIsRefused) {
  const std::string data = test::sample_text(20000);
  // These helpers take the entry by value and return the changed copy. They alter what the entry
  // declares or stores, and build_zip then writes the same values into both headers, so the damage
  // is not a contradiction between them.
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
  // Size 20001 over 20000 bytes of content: the stream ends properly but one byte early.
  auto longer = [&](RawEntry e) {  // declares more than the data holds
    e.size += 1;
    return e;
  };
  // The two handmade LZMA entries test the 4-byte header, version then properties size. The first
  // has only 3 bytes and ends inside the size field; the second declares 4 property bytes where
  // LZMA needs 5.
  const struct {
    const char* what;
    RawEntry entry;
    // A part of the expected message. The empty text matches any message, so the Deflate cases
    // that use it require only that reading fails.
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
    // Opening must succeed for each case: damage inside an entry's data is found only when that
    // entry is read.
    auto r = zip_reader_open(path);
    ASSERT_TRUE(r) << r.error();
    // The cap of 1 MiB is far above the declared sizes, so the refusal is about the data.
    auto got = zip_reader_read(*r, "e", 1 << 20);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr(c.text));
    ASSERT_FALSE(zip_reader_extract(*r, "e", dir / "out", 1 << 20));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipReader, EncryptedAndUnknownMethodsAreRefusedBeforeDecoding) {
  // Traditional ZIP encryption puts a 12-byte header before the data, hence the 12 filler bytes.
  RawEntry encrypted = test::stored_entry("secret.db", std::string(12, 'k') + "cipher");
  encrypted.flags |= 1;  // traditional encryption
  RawEntry ppmd = test::stored_entry("ppmd.bin", "whatever");
  // Only the method number is changed; the data stays plain, as the reader must refuse before
  // looking at it.
  ppmd.method = 98;
  TempDir dir;
  auto path = crafted(dir, {encrypted, ppmd});
  auto r = open_ok(path);
  // The listing already tells that an entry is encrypted, so a caller can know without trying to
  // read it.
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
  // Each absent name is a near miss that a lenient lookup would find: other case, doubled or
  // leading slash, backslash, bare file name, dropped "./" and trailing space. The name stored as
  // "./b" is found by that spelling and not as "b".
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
    // Find and read have to agree: both succeed or both report the entry as absent.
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

// Returns files and folders alike, as paths relative to the root. The set removes any dependence
// on the order in which the file system lists them.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(ZipReader, EntryIsExtractedOnlyToTheGivenPath) {
  TempDir dir;
  fs::create_directories(dir / "work" / "in");
  // From work/in, where the archive and the outputs lie, "../x" would lead to exactly this file.
  // Its content shows below whether the entry name was used as a path.
  test::write_file(dir / "work" / "x", "untouched");
  auto path = crafted(dir, {test::stored_entry("../x", "escaped?"),
                            test::stored_entry("/tmp/abs", "absolute?")},
                      "work/in/evil.zip");
  auto r = open_ok(path);
  // The entry name serves only for the lookup; the destination is the path given. The result is
  // the number of bytes written, 8 here and 9 for the next.
  ASSERT_EQ(zip_reader_extract(r, "../x", dir / "work" / "in" / "dest.bin", 100).value(), 8u);
  ASSERT_EQ(zip_reader_extract(r, "/tmp/abs", dir / "work" / "in" / "dest2.bin", 100).value(), 9u);
  EXPECT_EQ(test::read_file(dir / "work" / "in" / "dest.bin"), "escaped?");
  EXPECT_EQ(test::read_file(dir / "work" / "x"), "untouched");
  // Listing the whole tree also catches extra files, such as a temporary one left beside the
  // output.
  EXPECT_EQ(files_under(dir / "work"),
            (std::set<std::string>{"in", "in/evil.zip", "in/dest.bin", "in/dest2.bin", "x"}));
}

TEST(ZipReader, ExtractDoesNotWriteThroughALink) {
  TempDir dir;
  auto path = crafted(dir, {test::stored_entry("e", "data")});
  test::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "dest");
  auto r = open_ok(path);
  // A link at the destination is refused outright rather than followed, and the file it points to
  // keeps its content.
  EXPECT_FALSE(zip_reader_extract(r, "e", dir / "dest", 100));
  EXPECT_EQ(test::read_file(dir / "victim"), "keep");
}

TEST(ZipReader, OnlyARegularFileIsOpened) {
  TempDir dir;
  auto good = crafted(dir, {test::stored_entry("mirelo.db", "db")}, "good.zip");
  // The target is a good archive, so the link itself is the only reason to refuse.
  fs::create_symlink(good, dir / "link.zip");
  fs::create_directory(dir / "folder.zip");
  // Opening a pipe for reading normally blocks until a writer appears. The reader has to avoid
  // that, or this test would hang instead of failing.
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
  // The counterpart of the link case: the same archive opens under its own path.
  EXPECT_TRUE(zip_reader_open(good));
}

// Archives of other archivers, made by archives/make.sh, with each entry as
// Python's zipfile reads it (expected.txt): the same entries, the same bytes.
// The one symbolic link among them is refused by name.
TEST(ZipReader, ReadsArchivesOfOtherArchiversAsOtherReadersDo) {
  const fs::path folder = fs::path(test::test_source_dir()) / "zip" / "archives";
  // The vector keeps the order of the lines, because entries are compared by position below. Lines
  // of one archive must therefore follow its entry order.
  std::map<std::string, std::vector<std::array<std::string, 3>>> expected;  // name, size, SHA-256
  std::istringstream lines(test::read_file(folder / "expected.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string archive, name, size, digest;
    // Fields are split at white space, so an entry name in expected.txt cannot contain a space.
    fields >> archive >> name >> size >> digest;
    expected[archive].push_back({name, size, digest});
  }
  // Guards against an empty or shortened list, with which the loop below would check too little
  // and still pass.
  ASSERT_EQ(expected.size(), 7u);
  for (const auto& [archive, entries] : expected) {
    SCOPED_TRACE(archive);
    auto r = zip_reader_open(folder / archive);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& [name, size, digest] = entries[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(r->entries[i].name, name);
      auto got = zip_reader_read(*r, name, 1 << 20);
      if (archive == "link.zip" && name == "vrm/model.vrm") {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "entry \"vrm/model.vrm\" is a symbolic link, not a regular file");
        // The size and digest on this line are not compared, as the reader gives no bytes for a
        // link.
        continue;
      }
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(std::to_string(got->size()), size);
      EXPECT_EQ(sha256_hex(*got), digest);
    }
  }
}

// Windows archivers store a name outside ASCII in the system's code page and
// give its UTF-8 form in an Info-ZIP Unicode Path field, as unicode-path.zip
// does (archives/make_unicode_path.py: a backup beside a GBK name).
TEST(ZipReader, ReadsTheNamesOfUnicodePathFields) {
  auto r = open_ok(fs::path(test::test_source_dir()) / "zip" / "archives" / "unicode-path.zip");
  std::vector<std::string> names;
  for (const ZipEntryInfo& e : r.entries) names.push_back(e.name);
  // The folder is listed as well, with its slash, and the last name is the UTF-8 form from the
  // extra field, not the stored GBK bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"mirelo.db", "vrm/", "vrm/model.vrm", "vrm/模型说明.txt"}));
  EXPECT_EQ(zip_reader_read(r, "vrm/模型说明.txt", 100).value(), "模型来自画师的作品集。\r\n");
  EXPECT_EQ(sha256_hex(zip_reader_read(r, "mirelo.db", 1 << 20).value()),
            "9fb434e6e5b18515352c5c77c21875e5b0f7f9f2acadbe934cc90a8fbc3e7495");
}

// The field names the entry, for every check and every lookup, only when it
// matches the stored name (its CRC-32) and is UTF-8 text, as the archive
// library and unzip take it; otherwise the stored name stands.
TEST(ZipReader, AUnicodePathFieldNamesTheEntryWhenItMatchesTheStoredName) {
  const std::string gbk = "\xc4\xa3\xd0\xcd.vrm";  // 模型.vrm
  // In the first two cases the field is taken, in the other four the stored name stands. "../x" is
  // listed as it is: the reader does not clean names, since extraction writes only to the path
  // given by the caller.
  const struct {
    const char* what;
    std::string stored;
    std::string extra;
    std::string name;  // the name listed and looked up
  } cases[] = {
      {"a GBK name", gbk, test::unicode_path_extra(gbk, "模型.vrm"), "模型.vrm"},
      {"a name that climbs out of the folder", "a.txt", test::unicode_path_extra("a.txt", "../x"), "../x"},
      {"a field made for another stored name", "a.txt", test::unicode_path_extra("b.txt", "b.txt"), "a.txt"},
      {"a field of another version", "a.txt", test::unicode_path_extra("a.txt", "b.txt", 2), "a.txt"},
      {"a field whose name is no UTF-8", "a.txt", test::unicode_path_extra("a.txt", "b\xff.txt"), "a.txt"},
      {"a field without a name", "a.txt", test::unicode_path_extra("a.txt", ""), "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RawEntry e = test::deflate_entry(c.stored, "content");
    e.extra = c.extra;
    // The plain entry comes first, so the one under test is at index 1.
    auto r = zip_reader_open(crafted(dir, {test::stored_entry("mirelo.db", "db"), e}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[1].name, c.name);
    EXPECT_EQ(zip_reader_read(*r, c.name, 100).value(), "content");
    // Once the field is taken, the stored name no longer finds the entry; it is a replacement and
    // not a second name.
    if (c.stored != c.name) {
      EXPECT_FALSE(zip_reader_find(*r, c.stored));
    }
  }
}

// Entries recorded on Unix as anything but a regular file or a folder are
// refused before anything is read or created; an entry made elsewhere carries
// no Unix type.
TEST(ZipReader, EntriesOfOtherUnixTypesAreRefused) {
  // The upper four bits of the 16-bit mode, mask 0170000, hold the file type. 0644 and 0 have none
  // and are read like regular files. 040755 is also read here, although the name has no trailing
  // slash.
  const struct {
    std::uint32_t mode;
    const char* refusal;  // nullptr when read
  } cases[] = {
      {0100644, nullptr},
      {040755, nullptr},
      {0644, nullptr},  // no type recorded
      {0, nullptr},
      {0120777, "is a symbolic link"},
      {0020644, "is a device"},
      {0060644, "is a device"},
      {0010644, "is a pipe"},
      {0140755, "is a socket"},
      {0170644, "is of Unix file type 170000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:o}", c.mode));
    TempDir dir;
    RawEntry e = test::stored_entry("e", "/etc/passwd");
    // The Unix mode sits in the high half of the external attributes.
    e.external_attrs = c.mode << 16;
    auto r = open_ok(crafted(dir, {e}));
    Counted counted;
    auto got = zip_reader_stream(r, "e", 100, counted.sink());
    // Done before the branch so that read and extract are compared on the same entry, whether it
    // is accepted or refused.
    auto extracted = zip_reader_extract(r, "e", dir / "out", 100);
    if (!c.refusal) {
      EXPECT_TRUE(got) << got.error();
      EXPECT_TRUE(extracted);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), fmt::format("entry \"e\" {}, not a regular file", c.refusal));
    // No call to the sink: the type is checked before any data is passed on.
    EXPECT_EQ(counted.calls, 0);
    EXPECT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  // The same link mode from a system without Unix types is no type at all.
  std::string dos = test::build_zip({[] {
    RawEntry e = test::stored_entry("e", "/etc/passwd");
    e.external_attrs = 0120777u << 16;
    return e;
  }()});
  // The end record is 22 bytes without a comment and holds the directory offset at byte 16, which
  // is 6 from the end of the file. Byte 5 of a central entry is the system that made it; with 0
  // there, the mode bits above must not be taken as a Unix type.
  dos[test::get32(dos, dos.size() - 6) + 5] = 0;  // "made by": MS-DOS
  TempDir dir;
  test::write_file(dir / "dos.zip", dos);
  auto r = open_ok(dir / "dos.zip");
  EXPECT_EQ(zip_reader_read(r, "e", 100).value(), "/etc/passwd");
}

// Writes a 32-bit little-endian value over bytes already there.
void set32(std::string& b, std::size_t at, std::uint32_t v) {
  // Four bytes replace four, so all other offsets in the archive stay valid.
  std::string four;
  test::put32(four, v);
  b.replace(at, 4, four);
}

// What the readers would disagree about is refused when the archive is opened:
// every reader then sees the same entries at the same places.
TEST(ZipReader, ArchivesThatReadersCouldReadDifferentlyAreRefused) {
  // The layout the offsets below rely on: a's local header (30 bytes), name (1) and data (4) fill
  // 0 to 34, b's fill 35 to 69. The directory starts at 70 with two entries of 47 bytes, and the
  // end record at 164.
  const std::string two = test::build_zip({test::stored_entry("a", "aaaa"), test::stored_entry("b", "bbbb")});
  const std::size_t cd = test::get32(two, two.size() - 6);  // central directory offset
  const std::size_t end = two.size() - 22;
  const struct {
    const char* what;
    // A function rather than a string, so that each case starts from its own copy and leaves the
    // shared archive unchanged.
    std::function<std::string()> make;
    const char* text;
  } cases[] = {
      {"two entries of one name",
       [] { return test::build_zip({test::stored_entry("mirelo.db", "one"), test::stored_entry("mirelo.db", "two")}); },
       "two entries named \"mirelo.db\""},
      {"two entries of one name in their Unicode Path fields",
       [] {
         // The stored names differ; the clash appears only after both fields have replaced them.
         // Duplicates must thus be looked for among the final names.
         RawEntry a = test::stored_entry("a.txt", "one"), b = test::stored_entry("b.txt", "two");
         a.extra = test::unicode_path_extra("a.txt", "mirelo.db");
         b.extra = test::unicode_path_extra("b.txt", "mirelo.db");
         return test::build_zip({a, b});
       },
       "two entries named \"mirelo.db\""},
      {"a Unicode Path field naming another entry",
       [] {
         RawEntry x = test::stored_entry("x", "two");
         // Here a plain name clashes with one that comes from a field, so both kinds belong in the
         // same comparison.
         x.extra = test::unicode_path_extra("x", "mirelo.db");
         return test::build_zip({test::stored_entry("mirelo.db", "one"), x});
       },
       "two entries named \"mirelo.db\""},
      {"the local header's Unicode Path field names another file",
       [] {
         RawEntry a = test::stored_entry("a.txt", "aaaa");
         a.extra = test::unicode_path_extra("a.txt", "b.txt");
         std::string b = test::build_zip({a});
         // Index 44 lies in the local header's copy of the field. The central copy still says
         // b.txt, and the stored names agree, so only comparing the fields' names finds the
         // difference.
         b[30 + 5 + 9] = 'c';  // the local field's name, after the stored name, id, size, version and CRC
         return b;
       },
       "the local header of entry \"b.txt\" names another file"},
      {"a Unicode Path field the archive library reads otherwise (an overlong \"/\")",
       [] {
         RawEntry a = test::stored_entry("a.txt", "aaaa");
         // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. The error expected below
         // comes from comparing the reader's own list of entries with the library's.
         a.extra = test::unicode_path_extra("a.txt", "..\xc0\xafx");
         return test::build_zip({a});
       },
       "the archive library found other entries"},
      {"the local header names another file",
       [&] {
         std::string b = two;
         // Byte 30 is the first byte after the fixed local header, the start of the name.
         b[30] = 'A';
         return b;
       },
       "the local header of entry \"a\" names another file"},
      {"the local header gives another method",
       [&] {
         std::string b = two;
         // Byte 8 is the low byte of the method: the local header now says Deflate while the
         // directory says stored.
         b[8] = 8;
         return b;
       },
       "the local header of entry \"a\" gives another compression method"},
      {"the local header gives another CRC-32",
       [&] {
         std::string b = two;
         b[14] ^= 1;
         return b;
       },
       "the local header of entry \"a\" gives another CRC-32 or size"},
      {"the local header gives another size",
       [&] {
         std::string b = two;
         // The uncompressed size is at byte 22; it becomes 5 while the directory keeps 4.
         set32(b, 22, 5);
         return b;
       },
       "the local header of entry \"a\" gives another CRC-32 or size"},
      {"an entry whose data holds the next entry, CRC and sizes to match",
       [&] {
         std::string b = two;
         // Data starts at 31, after the 30-byte header and a one-letter name. The 39 bytes up to
         // the directory at 70 include b's whole local record.
         const std::string covered = b.substr(31, cd - 31);  // a's data up to the directory
         const auto n = static_cast<std::uint32_t>(covered.size());
         // In both headers the CRC is followed by the compressed and the uncompressed size.
         // Changing all three in both places keeps every comparison between them satisfied, so
         // only the extent of a, reaching past b's start at 35, gives it away.
         for (std::size_t crc_at : {std::size_t{14}, cd + 16}) {  // local header, central entry
           set32(b, crc_at, test::crc_of(covered));
           set32(b, crc_at + 4, n);
           set32(b, crc_at + 8, n);
         }
         return b;
       },
       "entry \"a\" overlaps the next entry or the central directory"},
      {"two entries at one place",
       [&] {
         std::string b = two;
         // b's central entry starts 47 bytes into the directory, after a's 46 bytes and its name;
         // the local offset is at byte 42 of it. The header found at 0 also names a, but the
         // overlap is the reason expected.
         set32(b, cd + 46 + 1 + 42, 0);  // b's local header offset
         return b;
       },
       "overlaps the next entry or the central directory"},
      {"bytes between the central directory and the end record",
       [&] { return two.substr(0, end) + "junk" + two.substr(end); }, "does not end where the end record begins"},
      {"more entries than the end record declares",
       [&] {
         std::string b = two;
         // Bytes 8 and 10 are the counts for this disk and in all. The directory still holds two
         // entries, so a reader that trusts the count would miss b.
         b[end + 8] = b[end + 10] = 1;
         return b;
       },
       "holds more than its declared 1 entries"},
      {"cut before the end record", [&] { return two.substr(0, end + 10); }, "not a readable ZIP archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::write_file(dir / "c.zip", c.make());
    auto r = zip_reader_open(dir / "c.zip");
    ASSERT_FALSE(r);
    // Each refusal carries the general text as well as its own reason.
    EXPECT_THAT(r.error(), HasSubstr("not a readable ZIP archive"));
    EXPECT_THAT(r.error(), HasSubstr(c.text));
  }
}

// With a data descriptor after the data (flag bit 3) the local header may hold
// zeros for the CRC and the sizes, as archivers writing to a pipe leave it.
TEST(ZipReader, ADataDescriptorLetsTheLocalHeaderOmitCrcAndSizes) {
  std::string b = test::build_zip({test::deflate_entry("a", "hello hello hello")});
  // The offset has to be read before the flags are changed, though changing them moves nothing.
  const std::size_t cd = test::get32(b, b.size() - 6);
  b[6] |= 8;
  // The flag is set in both headers: flags are at byte 6 of the local one and byte 8 of the
  // central one.
  b[cd + 8] |= 8;
  // CRC, compressed and uncompressed size of the local header. The central directory keeps the
  // real values, and reading has to rely on those; no descriptor is added after the data here.
  for (std::size_t at : {14, 18, 22}) set32(b, at, 0);
  TempDir dir;
  test::write_file(dir / "d.zip", b);
  auto r = open_ok(dir / "d.zip");
  EXPECT_EQ(zip_reader_read(r, "a", 100).value(), "hello hello hello");
}

TEST(ZipReader, ReadsWhatTheWriterWrote) {
  TempDir dir;
  const std::string data = content();
  auto w = zip_writer_create(dir / "w.zip");
  ASSERT_TRUE(zip_writer_add_bytes(*w, "manifest.json", "{}", {}));
  ASSERT_TRUE(zip_writer_add_bytes(*w, "chunks.bin", data, {}));
  // The central directory follows the data in a ZIP file, so the archive is finished before it is
  // opened for reading.
  ASSERT_TRUE(zip_writer_finish(*w));
  auto r = open_ok(dir / "w.zip");
  // "{}" is two bytes, so the cap fits exactly.
  EXPECT_EQ(zip_reader_read(r, "manifest.json", 2).value(), "{}");
  EXPECT_EQ(zip_reader_read(r, "chunks.bin", data.size()).value(), data);
}

TEST(ZipReader, LimitsAreCheckedBeforeTheArchiveIsParsed) {
  TempDir dir;
  const std::string one = test::build_zip({test::stored_entry("a", "1")});
  test::write_file(dir / "one.zip", one);
  // The limits are the archive's size in bytes and its number of entries, and both are inclusive:
  // exactly this size and one entry still open.
  EXPECT_TRUE(zip_reader_open(dir / "one.zip", {one.size(), 1}));
  auto big = zip_reader_open(dir / "one.zip", {one.size() - 1, 1});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), fmt::format("the archive is {} bytes, over the limit of {} bytes", one.size(), one.size() - 1));
  // With the byte limit at its maximum only the entry count can be the reason.
  auto many = zip_reader_open(dir / "one.zip", {UINT64_MAX, 0});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "the archive declares 1 entries, over the limit of 0");

  // Every end record in the tail counts, also one hidden in the comment.
  std::string fake_end;
  // A complete end record of 22 bytes: signature, two disk numbers written as one 32-bit zero,
  // both counts at 1000, directory size and offset, and no comment.
  test::put32(fake_end, 0x06054b50);
  test::put32(fake_end, 0);
  test::put16(fake_end, 1000);
  test::put16(fake_end, 1000);
  test::put32(fake_end, 0);
  test::put32(fake_end, 0);
  test::put16(fake_end, 0);
  std::string commented = one;
  // The second to last byte of the real end record is the low byte of its comment length. Set to
  // 22, it makes the fake record a proper comment.
  commented[commented.size() - 2] = static_cast<char>(fake_end.size());
  test::write_file(dir / "comment.zip", commented + fake_end);
  auto hidden = zip_reader_open(dir / "comment.zip", {UINT64_MAX, 64});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "the archive declares 1000 entries, over the limit of 64");
  // Without a limit it is refused all the same: readers that look for the last
  // end record take the hidden one.
  auto unlimited = zip_reader_open(dir / "comment.zip");
  ASSERT_FALSE(unlimited);
  EXPECT_THAT(unlimited.error(), HasSubstr("does not end where the end record begins"));

  // The count of a ZIP64 end record named by a locator.
  std::string zip64 = one.substr(0, one.size() - 22);
  const std::uint64_t end64_at = zip64.size();
  std::string end64;
  test::put32(end64, 0x06064b50);
  // The size leaves out the signature and the size field itself: 56 bytes in all, less 12.
  test::put32(end64, 44);  // size of the rest (low half)
  test::put32(end64, 0);
  test::put16(end64, 45);
  test::put16(end64, 45);
  test::put32(end64, 0);
  test::put32(end64, 0);
  for (int i = 0; i < 2; ++i) {  // entries on this disk, entries in all
    test::put32(end64, 0);
    // The high half of a 64-bit count, so the value is 0x100 times 2^32, or 1099511627776. A
    // reader that kept only the low half would see 0 entries and let the archive through.
    test::put32(end64, 0x100);
  }
  end64.append(16, '\0');  // directory size and offset
  std::string locator;
  test::put32(locator, 0x07064b50);
  test::put32(locator, 0);
  // The locator points to where the ZIP64 record starts in the finished file, right after the
  // directory. The high half of the offset follows as zero.
  test::put32(locator, static_cast<std::uint32_t>(end64_at));
  test::put32(locator, 0);
  test::put32(locator, 1);
  // The plain end record still declares one entry, within the limit of 64. The refusal therefore
  // shows that the ZIP64 count is checked even when the plain one looks harmless.
  test::write_file(dir / "zip64.zip", zip64 + end64 + locator + one.substr(one.size() - 22));
  auto huge = zip_reader_open(dir / "zip64.zip", {UINT64_MAX, 64});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the archive declares 1099511627776 entries, over the limit of 64");
}

}  // namespace
}  // namespace mirelo
