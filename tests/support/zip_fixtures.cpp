/*
 * Makes compressed streams and ZIP archives for tests, and reads archives back field by field to
 * check their headers. The entry builders pack content with one of the compressors and record the
 * CRC and size of the unpacked bytes. build_zip lays such entries out itself, while
 * write_with_libzip leaves the layout to libzip. The last functions run shell commands and quote
 * paths for them.
 */
#include "support/zip_fixtures.h"

#include <lzma.h>
#include <sys/wait.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mirelo::test {

namespace fs = std::filesystem;

// ------------------------------------------------------------ compressors

std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string raw_deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream without header and checksum, the form
  // ZIP stores. deflateBound covers the worst case, so the single Z_FINISH call below has room to
  // finish.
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

std::string raw_deflate_zeros(std::uint64_t n) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  std::uint64_t left = n;
  int flush = Z_NO_FLUSH;
  // Runs at least once, so n = 0 still yields a valid empty stream. For 2.5 MiB the passes take 1,
  // 1 and 0.5 MiB, and only the last, where left reaches 0, sends Z_FINISH.
  do {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::uint32_t crc_of_zeros(std::uint64_t n) {
  const std::string zeros(1 << 20, '\0');
  uLong crc = crc32_z(0, nullptr, 0);
  const uLong block = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  // Appends a whole block's CRC without hashing it again: 3 MiB + 5 bytes take three combines, and
  // the five bytes are hashed below.
  for (; n >= zeros.size(); n -= zeros.size()) crc = crc32_combine(crc, block, static_cast<z_off_t>(zeros.size()));
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<std::size_t>(n));
  return static_cast<std::uint32_t>(crc);
}

std::string zip_lzma(std::string_view data, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 16;
  opt.ext_flags = 0;
  opt.ext_size_low = 0;
  opt.ext_size_high = 0;
  // LZMA1 ends the stream with a marker. LZMA1EXT with ext_flags 0 writes none, so a reader must
  // know the unpacked size from the ZIP headers.
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  // The encoder is called once, so the buffer must also hold data that does not shrink: 1000 bytes
  // get 2524.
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
  if (lzma_properties_encode(&props_filter, props) != LZMA_OK)
    throw std::runtime_error("lzma props");
  // ZIP puts two version bytes and the little-endian length of the properties, 05 00 for 5, before
  // them. The character list keeps the final zero byte, which a plain string literal would lose.
  std::string out = {'\x10', '\x02', '\x05', '\x00'};
  out.append(reinterpret_cast<const char*>(props), 5);
  return out + body;
}

std::string zstd_frame(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd compress");
  out.resize(n);
  return out;
}

// ------------------------------------------------------------ crafted archives

RawEntry stored_entry(std::string name, std::string_view content) {
  // The order is name, method, flags, packed bytes, CRC and size. The method numbers in these
  // builders are ZIP's own: 0 stored, 8 deflate, 14 LZMA, 93 Zstandard.
  return {std::move(name), 0, 0, std::string(content), crc_of(content), content.size()};
}

RawEntry deflate_entry(std::string name, std::string_view content) {
  return {std::move(name), 8, 0, raw_deflate(content), crc_of(content), content.size()};
}

RawEntry lzma_entry(std::string name, std::string_view content, bool end_marker) {
  // Bit 1 announces the end marker.
  return {std::move(name), 14, static_cast<std::uint16_t>(end_marker ? 2 : 0),
          zip_lzma(content, end_marker), crc_of(content), content.size()};
}

RawEntry zstd_entry(std::string name, std::string_view content) {
  return {std::move(name), 93, 0, zstd_frame(content), crc_of(content), content.size()};
}

RawEntry entry_with(Method m, std::string name, std::string_view content) {
  switch (m) {
    case Method::stored: return stored_entry(std::move(name), content);
    case Method::deflate: return deflate_entry(std::move(name), content);
    case Method::lzma: return lzma_entry(std::move(name), content, false);
    case Method::lzma_end_marker: return lzma_entry(std::move(name), content, true);
    case Method::zstd: return zstd_entry(std::move(name), content);
  }
  throw std::invalid_argument("unknown method");
}

void put16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xff));
  o.push_back(static_cast<char>((v >> 8) & 0xff));
}

// Low half first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" signature of a local header.
void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xffff);
  put16(o, v >> 16);
}

std::string unicode_path_extra(std::string_view stored, std::string_view name, std::uint8_t version) {
  std::string o;
  put16(o, 0x7075);
  // The length leaves out the four bytes of id and length: a 6-byte name gives 1 + 4 + 6 = 11. The
  // CRC is that of the stored name, which ties this field to it.
  put16(o, static_cast<std::uint32_t>(5 + name.size()));
  o.push_back(static_cast<char>(version));
  put32(o, crc_of(stored));
  o += name;
  return o;
}

std::string build_zip(const std::vector<RawEntry>& entries) {
  // The central directory follows all entries, so it grows in its own string while the local
  // headers and data go to out. CRC, size and flags are written as given, so a test can make them
  // disagree with the data.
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
      put16(o, static_cast<std::uint32_t>(e.extra.size()));
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.extra;
    out += e.stored;

    put32(central, 0x02014b50);
    // The high byte 3 names Unix as the host system, under which the upper half of the external
    // attributes holds the file mode.
    put16(central, (3u << 8) | 63u);
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.external_attrs);
    put32(central, offset);
    central += e.name;
    central += e.extra;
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
  // No archive comment, so the end record is exactly 22 bytes, as parse_archive expects.
  put16(out, 0);
  return out;
}

void write_with_libzip(const fs::path& path, const std::vector<LibEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const LibEntry& e : entries) {
    // The last 0 leaves the buffer with the caller. libzip reads it only in zip_close, so entries
    // must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), e.method, 0) != 0)
      throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));
}

// ------------------------------------------------------------ reading back

std::uint32_t get16(std::string_view b, std::size_t at) {
  // Going through unsigned char keeps bytes from 0x80 up from turning negative: 85 4A reads as
  // 0x4A85.
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t get32(std::string_view b, std::size_t at) {
  return get16(b, at) | (get16(b, at + 2) << 16);
}

CentralDirectory parse_archive(std::string_view b) {
  // Looks for the end record only in the last 22 bytes, so an archive with a comment or trailing
  // data is refused.
  if (b.size() < 22 || get32(b, b.size() - 22) != 0x06054b50)
    throw std::runtime_error("no end record at the end");
  std::size_t end = b.size() - 22;
  CentralDirectory cd;
  cd.count = get16(b, end + 10);
  cd.size = get32(b, end + 12);
  cd.offset = get32(b, end + 16);
  std::size_t at = cd.offset;
  for (std::uint32_t i = 0; i < cd.count; ++i) {
    if (get32(b, at) != 0x02014b50) throw std::runtime_error("bad central header");
    CentralEntry e;
    e.made_by = get16(b, at + 4);
    e.needed = get16(b, at + 6);
    e.flags = get16(b, at + 8);
    e.method = get16(b, at + 10);
    e.dos_time = get16(b, at + 12);
    e.dos_date = get16(b, at + 14);
    e.crc = get32(b, at + 16);
    e.compressed = get32(b, at + 20);
    e.size = get32(b, at + 24);
    std::uint32_t name_len = get16(b, at + 28);
    e.extra_len = get16(b, at + 30);
    std::uint32_t comment_len = get16(b, at + 32);
    e.external_attrs = get32(b, at + 38);
    e.local_offset = get32(b, at + 42);
    e.name = std::string(b.substr(at + 46, name_len));
    if (get32(b, e.local_offset) != 0x04034b50) throw std::runtime_error("bad local header");
    e.local_flags = get16(b, e.local_offset + 6);
    e.local_extra_len = get16(b, e.local_offset + 28);
    cd.entries.push_back(e);
    // 46 is the fixed part of a central header: with a 5-byte name and nothing else the next one
    // starts 51 bytes on.
    at += 46 + name_len + e.extra_len + comment_len;
  }
  return cd;
}

// ------------------------------------------------------------ system tools

CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  // -1 means that the shell did not exit normally, for example when a signal ended it.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string shell_quote(const fs::path& p) {
  std::string s = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'.
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

}  // namespace mirelo::test
