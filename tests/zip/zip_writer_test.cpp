/*
 * Exercises the ZIP writer end to end: entries are added to an archive on disk, which is then
 * checked with command-line tools, by parsing its raw bytes, or through the project's own reader.
 * The calls go in a fixed order, create, add, finish, and the archive is examined as complete only
 * after finish succeeds. A failed add ends the whole archive, and destroying or replacing an
 * unfinished writer removes its file, which the failure tests check. Paths lie under a per-test
 * TempDir declared before the writers, so it is destroyed after them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fmt/core.h>

#include "base/zip.h"
#include "support/time_env.h"
#include "zip_fixtures.h"

namespace mirelo {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

// Builds a time_t from UTC calendar fields. timegm ignores the process time zone, where mktime
// would apply it and spoil the expected values in the test that sets TZ. Years count from 1900 and
// months from 0, so May 2026 is stored as 126 and 4.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

ZipEntryOptions at(std::time_t t) {
  ZipEntryOptions o;
  o.mtime = t;
  return o;
}

// One archive with every kind of entry, checked with the system's tools, by its
// bytes, and read back.
TEST(ZipWriter, ArchiveHasTheEntryMetadataAndPassesUnzip) {
  TempDir dir;
  // Random bytes hardly compress, while the text does. The mix keeps the entry large and still
  // lets the last check of this test require a compressed size below the original.
  const std::string db = test::random_bytes(300 * 1024) + test::sample_text(200 * 1024);
  test::write_file(dir / "source.db", db);
  test::write_file(dir / "empty.bin", "");
  const std::string info = R"({"app_version": "0.2.2"})";
  // The odd second is deliberate: DOS time counts in steps of two seconds, so 09:30:05 is recorded
  // as 5 / 2 = 2 steps and reads back as 09:30:04.
  const ZipEntryOptions options = at(utc(2026, 5, 12, 9, 30, 5));

  const auto path = dir / "out.zip";
  auto w = zip_writer_create(path);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(zip_writer_add_file(*w, "mirelo.db", dir / "source.db", options));
  ASSERT_TRUE(zip_writer_add_dir(*w, "vrm/", options));
  ASSERT_TRUE(zip_writer_add_bytes(*w, "vrm/模型 一.vrm", "模型数据", options));
  ASSERT_TRUE(zip_writer_add_file(*w, "vrm/empty.bin", dir / "empty.bin", options));
  ASSERT_TRUE(zip_writer_add_bytes(*w, "info.json", info, options));
  auto done = zip_writer_finish(*w);
  ASSERT_TRUE(done) << done.error();

  // The external tools need the finished file, since the central directory they look up is
  // completed by zip_writer_finish. Both unzip and zipinfo must be installed for this test to
  // pass.
  auto t = test::run_command("unzip -t " + test::shell_quote(path));
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_THAT(t.output, HasSubstr("No errors detected"));

  // zipinfo shows the DOS fields as recorded and the Unix mode.
  auto v = test::run_command("zipinfo -v " + test::shell_quote(path));
  EXPECT_EQ(v.status, 0) << v.output;
  // Counts occurrences in the zipinfo output, moving one character past each match. The totals
  // must equal the number of entries of each kind, so one entry with a wrong field makes a count
  // fall short.
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = v.output.find(needle, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  const std::size_t times = count("(DOS date/time):          2026 May 12 09:30:04");
  const std::size_t files = count("Unix file attributes (100644 octal):            -rw-r--r--");
  const std::size_t folders = count("Unix file attributes (040644 octal):            drw-r--r--");
  EXPECT_EQ(times, 5u) << v.output;
  EXPECT_EQ(files, 4u) << v.output;
  EXPECT_EQ(folders, 1u) << v.output;

  // The bytes: names in order, UTF-8 flag exactly on the non-ASCII name, Deflate
  // for files and stored for the folder, no extra fields, Unix as origin.
  auto cd = test::parse_archive(test::read_file(path));
  ASSERT_EQ(cd.entries.size(), 5u);
  const std::vector<std::string> names = {"mirelo.db", "vrm/", "vrm/模型 一.vrm", "vrm/empty.bin",
                                          "info.json"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& e = cd.entries[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(e.name, names[i]);
    // Flag bit 11 (0x800) declares a UTF-8 name. Only index 2 has characters outside ASCII, so it
    // alone may carry the bit, and its local header must agree with the central directory.
    const bool utf8 = i == 2;
    EXPECT_EQ((e.flags & 0x800) != 0, utf8);
    EXPECT_EQ(e.local_flags, e.flags);
    EXPECT_EQ(e.flags & ~0x800u, 0u);  // no encryption, no data descriptor
    // The empty file is expected to use method 8 as well: the choice depends on file or folder,
    // not on whether there is data.
    EXPECT_EQ(e.method, i == 1 ? 0u : 8u);
    EXPECT_EQ(e.made_by >> 8, 3u);
    EXPECT_EQ(e.extra_len, 0u);
    EXPECT_EQ(e.local_extra_len, 0u);
    // The upper 16 bits hold the Unix file type and permissions together: 0100000 marks a regular
    // file, 040000 a folder. Both get 0644 here because the options leave the mode at its default.
    EXPECT_EQ(e.external_attrs >> 16, i == 1 ? 040644u : 0100644u);
    // The date packs the years since 1980, the month and the day: (46 << 9) | (5 << 5) | 12 =
    // 23724. The time below packs the same way with halved seconds: 18432 + 960 + 2 = 19394.
    EXPECT_EQ(e.dos_date, ((2026u - 1980u) << 9) | (5u << 5) | 12u);
    EXPECT_EQ(e.dos_time, (9u << 11) | (30u << 5) | 2u);
  }

  auto r = zip_reader_open(path);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->entries.size(), 5u);
  // The last argument bounds the size the caller accepts. Passing exactly db.size() shows that an
  // entry equal to the bound is still returned, and the empty entry below is read with a bound of
  // 0.
  EXPECT_EQ(zip_reader_read(*r, "mirelo.db", db.size()).value(), db);
  EXPECT_EQ(zip_reader_read(*r, "vrm/模型 一.vrm", 100).value(), "模型数据");
  EXPECT_EQ(zip_reader_read(*r, "vrm/empty.bin", 0).value(), "");
  EXPECT_EQ(zip_reader_read(*r, "info.json", 100).value(), info);
  EXPECT_TRUE(r->entries[1].is_dir);
  EXPECT_EQ(r->entries[0].crc32, test::crc_of(db));
  EXPECT_EQ(r->entries[0].method, kZipDeflate);
  EXPECT_LT(r->entries[0].compressed_size, db.size());
}

TEST(ZipWriter, EveryLevelRoundTrips) {
  TempDir dir;
  const std::string data = test::sample_text(100000);
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    auto path = dir / ("l" + std::to_string(level) + ".zip");
    auto w = zip_writer_create(path);
    ZipEntryOptions o;
    o.level = level;
    ASSERT_TRUE(zip_writer_add_bytes(*w, "a.txt", data, o));
    ASSERT_TRUE(zip_writer_finish(*w));
    auto r = zip_reader_open(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(zip_reader_read(*r, "a.txt", data.size()).value(), data);
  }
}

// The DOS time comes from the UTC fields, whatever the local zone; a moment DOS
// time cannot hold becomes 1980-01-01 00:00:00.
TEST(ZipWriter, DosTimeIsTheUtcCalendarTime) {
  // A zone with daylight saving: 02:30 UTC on 2026-03-29 is inside its
  // spring-forward gap, so a round trip through local time would shift it.
  test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // The input moment, followed by the calendar fields expected after reading the DOS values back.
  // The seconds are therefore already rounded down to even.
  struct Case {
    std::time_t t;
    unsigned y, mo, d, h, mi, s;
  };
  // The October moment falls in the local hour that occurs twice when daylight saving ends. The
  // year field has 7 bits, so 1980 + 127 = 2107 is the last year that fits. One second outside the
  // range on either side gives the fallback date, as do the epoch and a negative time.
  const Case cases[] = {
      {utc(2026, 5, 12, 9, 30, 5), 2026, 5, 12, 9, 30, 4},
      {utc(2026, 3, 29, 2, 30, 0), 2026, 3, 29, 2, 30, 0},
      {utc(2026, 10, 25, 1, 15, 0), 2026, 10, 25, 1, 15, 0},
      {utc(1980, 1, 1, 0, 0, 0), 1980, 1, 1, 0, 0, 0},
      {utc(2107, 12, 31, 23, 59, 59), 2107, 12, 31, 23, 59, 58},
      {utc(1979, 12, 31, 23, 59, 59), 1980, 1, 1, 0, 0, 0},
      {utc(2108, 1, 1, 0, 0, 0), 1980, 1, 1, 0, 0, 0},
      {0, 1980, 1, 1, 0, 0, 0},
      {-1, 1980, 1, 1, 0, 0, 0},
  };
  TempDir dir;
  auto path = dir / "t.zip";
  auto w = zip_writer_create(path);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(zip_writer_add_bytes(*w, "e" + std::to_string(i), "x", at(cases[i].t)));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto cd = test::parse_archive(test::read_file(path));
  ASSERT_EQ(cd.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(cd.entries[i].dos_date, ((c.y - 1980) << 9) | (c.mo << 5) | c.d);
    EXPECT_EQ(cd.entries[i].dos_time, (c.h << 11) | (c.mi << 5) | (c.s / 2));
  }
}

TEST(ZipWriter, ModeAndTypeBitsFollowTheOptions) {
  TempDir dir;
  auto path = dir / "m.zip";
  auto w = zip_writer_create(path);
  ZipEntryOptions o;
  o.unix_mode = 0600;
  ASSERT_TRUE(zip_writer_add_bytes(*w, "secret.txt", "s", o));
  o.unix_mode = 0755;
  ASSERT_TRUE(zip_writer_add_dir(*w, "d/", o));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto cd = test::parse_archive(test::read_file(path));
  EXPECT_EQ(cd.entries[0].external_attrs, 0100600u << 16);
  // A folder also sets 0x10, the DOS directory attribute, in the low half, while the file above
  // has nothing there. The permissions come from unix_mode and the type bits from which add
  // function was called: 0755 becomes 040755.
  EXPECT_EQ(cd.entries[1].external_attrs, (040755u << 16) | 0x10u);
}

TEST(ZipWriter, BadEntriesAreRefusedAndStopTheArchive) {
  struct Case {
    const char* what;
    std::string name;
    bool dir;
    int level;
  };
  // Each row breaks a single rule, so the refusal has one possible cause; the level rows use a
  // valid name. The NUL name needs its explicit length, as a plain literal would end at the NUL
  // and become the valid name "a". 65536 is one more than the 16-bit name length field can hold.
  const Case cases[] = {
      {"empty name", "", false, 6},
      {"invalid UTF-8", "bad\xff.txt", false, 6},
      {"overlong UTF-8", "\xc0\xaf", false, 6},
      {"UTF-16 surrogate", "\xed\xa0\x80", false, 6},
      {"NUL byte", std::string("a\0b", 3), false, 6},
      {"file named like a folder", "dir/", false, 6},
      {"folder without slash", "dir", true, 6},
      {"name over 65535 bytes", std::string(65536, 'n'), false, 6},
      {"level above 9", "a.txt", false, 10},
      {"negative level", "a.txt", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "bad.zip";
    auto w = zip_writer_create(path);
    ASSERT_TRUE(w);
    // A good entry goes in first, so the refusal below must discard an archive that already has
    // content.
    ASSERT_TRUE(zip_writer_add_bytes(*w, "first.txt", "ok", {}));
    ZipEntryOptions o;
    o.level = c.level;
    auto r = c.dir ? zip_writer_add_dir(*w, c.name, o) : zip_writer_add_bytes(*w, c.name, "x", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, ZipStep::start_entry);
    // The archive is over: no more entries, no finish, and no file left.
    auto again = zip_writer_add_bytes(*w, "later.txt", "x", {});
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().text, HasSubstr("failed earlier"));
    EXPECT_FALSE(zip_writer_finish(*w));
    *w = ZipWriter();
    // Assigning an empty writer drops the failed one, and that is what removes the file, so the
    // check has to come after the assignment.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(ZipWriter, LongestNameIsAccepted) {
  TempDir dir;
  auto path = dir / "long.zip";
  auto w = zip_writer_create(path);
  const std::string name(65535, 'n');
  ASSERT_TRUE(zip_writer_add_bytes(*w, name, "x", {}));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto r = zip_reader_open(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(zip_reader_read(*r, name, 1).value(), "x");
}

TEST(ZipWriter, SourceFileProblemsAreOpenErrors) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // A plain blocking open of a FIFO for reading waits until a writer appears, and none does here.
  // The pipe case therefore also requires zip_writer_add_file to return instead of hanging.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* source;
    const char* text;
  };
  const Case cases[] = {
      {"missing.db", "No such file or directory"},
      {"folder", "not a regular file"},
      {"pipe", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto path = dir / "out.zip";
    auto w = zip_writer_create(path);
    auto r = zip_writer_add_file(*w, "x", dir / c.source, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, ZipStep::open_source);
    EXPECT_EQ(r.error().text, c.text);
    *w = ZipWriter();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A symbolic link is followed when it is the source, so the entry holds the target's content. The
// output path is treated the opposite way, as the create failure test shows.
TEST(ZipWriter, LinkedSourceFileIsCopied) {
  TempDir dir;
  test::write_file(dir / "model.vrm", "model");
  std::filesystem::create_symlink(dir / "model.vrm", dir / "link.vrm");
  auto w = zip_writer_create(dir / "o.zip");
  ASSERT_TRUE(zip_writer_add_file(*w, "vrm/link.vrm", dir / "link.vrm", {}));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto r = zip_reader_open(dir / "o.zip");
  EXPECT_EQ(zip_reader_read(*r, "vrm/link.vrm", 10).value(), "model");
}

TEST(ZipWriter, FileExistsOnlyWhileWritingOrAfterFinish) {
  TempDir dir;
  auto path = dir / "o.zip";
  {
    auto w = zip_writer_create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(zip_writer_add_bytes(*w, "a", "a", {}));
    EXPECT_TRUE(std::filesystem::exists(path));
  }  // dropped without finishing
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    auto w = zip_writer_create(path);
    ASSERT_TRUE(zip_writer_add_bytes(*w, "a", "a", {}));
    ASSERT_TRUE(zip_writer_finish(*w));
    // Finishing closes the writer for good: a later add or second finish fails, yet neither these
    // failures nor the writer's destruction may remove the finished file.
    EXPECT_FALSE(zip_writer_add_bytes(*w, "b", "b", {}));
    EXPECT_FALSE(zip_writer_finish(*w));
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  auto r = zip_reader_open(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries.size(), 1u);
}

TEST(ZipWriter, EmptyArchiveIsValid) {
  TempDir dir;
  auto path = dir / "empty.zip";
  auto w = zip_writer_create(path);
  ASSERT_TRUE(zip_writer_finish(*w));
  // 22 bytes is the end of central directory record alone, without a comment. It is the smallest
  // ZIP file there is.
  EXPECT_EQ(std::filesystem::file_size(path), 22u);
  auto r = zip_reader_open(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->entries.empty());
}

TEST(ZipWriter, CreateFailuresTouchNothing) {
  TempDir dir;
  auto missing = zip_writer_create(dir / "no" / "such" / "o.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // A link at the path is not followed: its target keeps its content.
  test::write_file(dir / "target.txt", "keep me");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.zip");
  EXPECT_FALSE(zip_writer_create(dir / "link.zip"));
  EXPECT_EQ(test::read_file(dir / "target.txt"), "keep me");
}

// An entry over 4 GiB is refused from its size alone: a sparse file costs no
// disk and is never read.
TEST(ZipWriter, EntryOverFourGibIsRefusedBeforeReading) {
  TempDir dir;
  // 0xFFFFFFFF would fit in 32 bits, but ZIP reserves it as the marker for ZIP64, so it must be
  // refused too. 5 GiB cut to 32 bits would look like a harmless 1 GiB, so the check has to see
  // the full 64-bit size.
  for (std::uint64_t size : {0xFFFFFFFFull, 5ull << 30}) {
    SCOPED_TRACE(size);
    auto source = dir / "huge.db";
    {
      int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // Growing the file with ftruncate sets its size without writing data, which is what makes it
      // sparse.
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
      ::close(fd);
    }
    auto path = dir / "big.zip";
    auto w = zip_writer_create(path);
    auto r = zip_writer_add_file(*w, "mirelo.db", source, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, ZipStep::start_entry);
    EXPECT_THAT(r.error().text, HasSubstr("ZIP64"));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // not a byte written
    *w = ZipWriter();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// With the limit lowered, every place where the archive could outgrow the
// 32-bit fields refuses, and nothing is left behind.  The same archive fits
// exactly when the limit equals its central directory's offset.
TEST(ZipWriter, ArchiveThatWouldNeedZip64IsRefusedWherever) {
  TempDir dir;
  const std::string noise = test::random_bytes(600);
  // Answers where the write stopped: "start_entry", "write_data" or "finish"
  // with the error text, or "" when the archive was finished.
  auto write = [&](std::uint64_t limit, int entries) -> std::pair<std::string, std::string> {
    std::filesystem::remove(dir / "o.zip");
    auto w = zip_writer_create(dir / "o.zip", limit);
    if (!w) return {"create", w.error()};
    for (int i = 0; i < entries; ++i)
      if (auto r = zip_writer_add_bytes(*w, "n" + std::to_string(i), noise, {}); !r)
        return {r.error().step == ZipStep::start_entry ? "start_entry" : "write_data",
                r.error().text};
    if (auto r = zip_writer_finish(*w); !r) return {"finish", r.error()};
    return {"", ""};
  };
  ASSERT_EQ(write(kZip32Limit, 2).first, "");
  const auto cd = test::parse_archive(test::read_file(dir / "o.zip"));
  // The noise is the same in each run, so the offset measured with the normal limit is valid for
  // the lowered ones. The directory itself ends beyond this limit, and that is allowed: its start
  // is what has to fit.
  ASSERT_EQ(write(cd.offset, 2).first, "");  // exactly at the limit
  ASSERT_TRUE(std::filesystem::exists(dir / "o.zip"));

  // The limits are derived from the measured offset. One byte less lets the second header through
  // but not all of its data. A third header needs 30 + 2 bytes for a name like "n2", so allowing
  // only 31 more stops it before any data.
  const struct {
    const char* what;
    std::uint64_t limit;
    int entries;
    const char* step;
  } cases[] = {
      {"entry larger than the limit", 500, 1, "start_entry"},
      {"second entry's data crosses the limit", cd.offset - 1, 2, "write_data"},
      {"third header would end past the limit", cd.offset + 30 + 1, 3, "start_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [step, text] = write(c.limit, c.entries);
    EXPECT_EQ(step, c.step);
    EXPECT_THAT(text, HasSubstr("ZIP64"));
    EXPECT_FALSE(std::filesystem::exists(dir / "o.zip"));
  }
}

TEST(ZipWriter, CentralDirectoryOverTheLimitIsRefusedAtFinish) {
  TempDir dir;
  auto path = dir / "o.zip";
  // Folder entries take 30 + name bytes before the directory and 46 + name in it.
  auto w = zip_writer_create(path, 1000);
  // Names such as "d0000000/" have 9 bytes. The entries take 20 * 39 = 780 bytes, within the limit
  // of 1000, but the directory needs 20 * 55 = 1100, so every add succeeds and only finish can
  // refuse.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(zip_writer_add_dir(*w, fmt::format("d{:07}/", i), {}));
  auto r = zip_writer_finish(*w);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("ZIP64"));
  *w = ZipWriter();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ZipWriter, EntryCountStopsBelowTheZip64Marker) {
  TempDir dir;
  auto path = dir / "many.zip";
  auto w = zip_writer_create(path);
  // The entry count is a 16-bit field in which 0xFFFF is the ZIP64 marker, so 0xFFFE = 65534
  // entries is the most allowed. Folders carry no data, and the hexadecimal index keeps the names
  // distinct.
  for (int i = 0; i < 0xFFFE; ++i)
    ASSERT_TRUE(zip_writer_add_dir(*w, fmt::format("{:x}/", i), {})) << i;
  auto r = zip_writer_add_dir(*w, "one-too-many/", {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, HasSubstr("too many entries"));
}

TEST(ZipWriter, PiecesAreOneEntryAndAFailingFillStopsTheArchive) {
  TempDir dir;
  auto path = dir / "pieces.zip";
  auto w = zip_writer_create(path);
  const std::string data = test::sample_text(200000);
  // Feeds the data in 65 calls: 64 pieces of 3080 bytes and a last one of 2880, which substr
  // shortens by itself. An error from put must be returned at once so that it reaches the caller
  // of zip_writer_add_pieces.
  auto fill = [&](const ZipPut& put) -> std::expected<void, ZipWriteError> {
    for (std::size_t at = 0; at < data.size(); at += 3080)
      if (auto r = put(std::string_view(data).substr(at, 3080)); !r) return r;
    return {};
  };
  ASSERT_TRUE(zip_writer_add_pieces(*w, "chunks.bin", fill, {}));
  ASSERT_TRUE(zip_writer_finish(*w));
  auto r = zip_reader_open(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(zip_reader_read(*r, "chunks.bin", data.size()).value(), data);

  auto failing = zip_writer_create(dir / "failing.zip");
  auto refused = zip_writer_add_pieces(
      *failing, "x",
      [](const ZipPut& put) -> std::expected<void, ZipWriteError> {
        // Some data is accepted before the callback fails, so the entry is already under way. The
        // callback's own error must come back unchanged, and the writer must then refuse further
        // entries.
        if (auto r = put("some"); !r) return r;
        return std::unexpected(ZipWriteError{ZipStep::write_data, "the source broke"});
      },
      {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the source broke");
  EXPECT_FALSE(zip_writer_add_bytes(*failing, "y", "", {}));
  *failing = ZipWriter();
  EXPECT_FALSE(std::filesystem::exists(dir / "failing.zip"));
}

}  // namespace
}  // namespace mirelo
