// Fixtures for the backup tests: an application-data folder with a database in
// it, archives crafted entry by entry with any compression method (and any lie
// in their headers), a reader of what the writer put in the central directory,
// and small file and settings helpers.
#pragma once

#include <lzma.h>
#include <sys/wait.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/open_file.h"
#include "base/time.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/time_env.h"

namespace mirelo::test {

namespace fs = std::filesystem;

// ------------------------------------------------------------ files

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// File names in a folder, sorted (for comparing what a run left behind).
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ------------------------------------------------------------ settings rows

using MetaRows = std::map<std::string, std::optional<std::string>>;

// Every app_meta row of a database file, read without the settings store (so
// secret values come back as stored).
inline MetaRows meta_rows(const fs::path& db) {
  auto conn = open_db_file(db);
  if (!conn) throw std::runtime_error(conn.error());
  auto stmt = conn->prepare("SELECT key, value FROM app_meta");
  if (!stmt) throw std::runtime_error(stmt.error());
  MetaRows rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) break;
    rows[stmt->column_text(0)] =
        stmt->column_is_null(1) ? std::nullopt : std::optional<std::string>(stmt->column_text(1));
  }
  return rows;
}

inline void exec_sql(const fs::path& db, const std::string& sql) {
  auto conn = open_db_file(db);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec(sql); !r) throw std::runtime_error(r.error());
}

// ------------------------------------------------------------ environment

// An application-data folder holding "mirelo.db" with the base schema, and a home
// folder inside it; USERPROFILE unset, so the allowed export roots are the
// application-data folder and that home.
struct AppEnv {
  TestDb db;
  EnvOverride home{"HOME", (db.dir().path() / "home").string()};
  EnvOverride profile{"USERPROFILE", std::nullopt};

  AppEnv() { fs::create_directories(db.dir().path() / "home"); }
  const fs::path& app_data() const { return db.dir().path(); }
  fs::path db_path() const { return db.path(); }
  fs::path backups() const { return app_data() / "backups"; }
};

// The same with the clock pinned to 2026-05-12 09:30:05 in UTC+8 (01:30:05 UTC),
// so the names that carry a timestamp are known.
inline const TimePoint kPinnedNow = std::chrono::sys_days{std::chrono::year{2026} / 5 / 12} +
                                    std::chrono::hours(1) + std::chrono::minutes(30) + std::chrono::seconds(5);
inline constexpr const char* kPinnedStamp = "20260512_093005";

struct PinnedAppEnv : AppEnv {
  ScopedTimeZone tz{"Asia/Shanghai"};
  ScopedClock clock{kPinnedNow};
};

// Names in a folder that a run may only leave behind by mistake: hidden
// temporary copies and unfinished archives.
inline std::vector<std::string> leftovers_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& n : names_in(dir))
    if (n.starts_with(".") || n.ends_with(".tmp") || n.find(".pending") != std::string::npos) out.push_back(n);
  return out;
}

// ------------------------------------------------------------ compressors

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

inline std::string raw_deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ZIP's LZMA form: version (2 bytes), properties size (2), properties (5), then
// raw LZMA1 data with or without the end marker.
inline std::string zip_lzma(std::string_view data, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 16;
  opt.ext_flags = 0;
  opt.ext_size_low = 0;
  opt.ext_size_high = 0;
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string body(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(body.data());
  s.avail_out = body.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  body.resize(s.total_out);
  lzma_end(&s);

  lzma_filter props_filter{LZMA_FILTER_LZMA1, &opt};
  uint8_t props[5];
  if (lzma_properties_encode(&props_filter, props) != LZMA_OK) throw std::runtime_error("lzma props");
  std::string out = {'\x10', '\x02', '\x05', '\x00'};
  out.append(reinterpret_cast<const char*>(props), 5);
  return out + body;
}

inline std::string zstd_frame(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd compress");
  out.resize(n);
  return out;
}

// ------------------------------------------------------------ crafted archives

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string stored;  // the bytes as they sit in the archive
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // declared uncompressed size
};

enum class Method { stored, deflate, lzma, lzma_end_marker, zstd };

inline RawEntry entry_with(Method m, std::string name, std::string_view content) {
  RawEntry e{std::move(name), 0, 0, std::string(content), crc_of(content), content.size()};
  switch (m) {
    case Method::stored: break;
    case Method::deflate: e.method = 8, e.stored = raw_deflate(content); break;
    case Method::lzma: e.method = 14, e.stored = zip_lzma(content, false); break;
    case Method::lzma_end_marker:  // flag bit 1 announces the end marker
      e.method = 14, e.flags = 2, e.stored = zip_lzma(content, true);
      break;
    case Method::zstd: e.method = 93, e.stored = zstd_frame(content); break;
  }
  return e;
}

inline void put16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xff));
  o.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xffff);
  put16(o, v >> 16);
}

// Local headers, data, central directory and end record, each header with the
// sizes and CRC the entry declares.
inline std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& o) {
      put16(o, 63);  // version needed
      put16(o, e.flags);
      put16(o, e.method);
      put16(o, 0x4A85);  // 09:20:10
      put16(o, 0x5CAC);  // 2026-05-12
      put32(o, e.crc);
      put32(o, static_cast<std::uint32_t>(e.stored.size()));
      put32(o, static_cast<std::uint32_t>(e.size));
      put16(o, static_cast<std::uint32_t>(e.name.size()));
      put16(o, 0);
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.stored;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 63u);
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += e.name;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// An archive written by the archive library itself (stored, Deflate and bzip2
// entries), one entry per (name, content, method).
struct LibEntry {
  std::string name;
  std::string content;
  std::int32_t method;
};

inline void write_with_libzip(const fs::path& path, const std::vector<LibEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const LibEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), e.method, 0) != 0)
      throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));
}

// ------------------------------------------------------------ reading back

inline std::uint32_t get16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t get32(std::string_view b, std::size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

struct CentralEntry {
  std::string name;
  std::uint32_t method, dos_time, dos_date, extra_len, external_attrs;
};

// The central directory of an archive without a comment, as our writer makes them.
inline std::vector<CentralEntry> central_entries(std::string_view b) {
  if (b.size() < 22 || get32(b, b.size() - 22) != 0x06054b50) throw std::runtime_error("no end record");
  std::size_t end = b.size() - 22;
  std::uint32_t count = get16(b, end + 10);
  std::size_t at = get32(b, end + 16);
  std::vector<CentralEntry> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (get32(b, at) != 0x02014b50) throw std::runtime_error("bad central header");
    CentralEntry e;
    e.method = get16(b, at + 10);
    e.dos_time = get16(b, at + 12);
    e.dos_date = get16(b, at + 14);
    std::uint32_t name_len = get16(b, at + 28);
    e.extra_len = get16(b, at + 30);
    std::uint32_t comment_len = get16(b, at + 32);
    e.external_attrs = get32(b, at + 38);
    e.name = std::string(b.substr(at + 46, name_len));
    out.push_back(e);
    at += 46 + name_len + e.extra_len + comment_len;
  }
  return out;
}

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command, stdout and stderr together.
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string shell_quote(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

}  // namespace mirelo::test
