// Archive fixtures shared by the tests: entries crafted byte by byte with any
// method, flags, CRC or declared size (lies included), archives written by the
// archive library, a reader of the central directory the writer put on disk,
// and a runner for the system's unzip/zipinfo.
#pragma once

#include "support/files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::test {

// ------------------------------------------------------------ compressors

std::uint32_t crc_of(std::string_view data);
std::string raw_deflate(std::string_view data);
// ZIP's LZMA form: version (2 bytes), properties size (2), properties (5), then
// raw LZMA1 data with or without the end marker.
std::string zip_lzma(std::string_view data, bool end_marker);
std::string zstd_frame(std::string_view data);
// Raw Deflate of n zero bytes and their CRC-32, made piecewise: n may be far
// larger than the memory a test wants to spend (a GiB deflates to about a MiB).
std::string raw_deflate_zeros(std::uint64_t n);
std::uint32_t crc_of_zeros(std::uint64_t n);

// ------------------------------------------------------------ crafted archives

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string stored;  // the bytes as they sit in the archive
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t external_attrs = 0100644u << 16;
  std::string extra;  // extra fields, the same in the local and the central header
};

// Honest entries: the right CRC and size for `content`.
RawEntry stored_entry(std::string name, std::string_view content);
RawEntry deflate_entry(std::string name, std::string_view content);
RawEntry lzma_entry(std::string name, std::string_view content, bool end_marker);
RawEntry zstd_entry(std::string name, std::string_view content);

// The same chosen by value, for tables of methods.
enum class Method { stored, deflate, lzma, lzma_end_marker, zstd };
RawEntry entry_with(Method m, std::string name, std::string_view content);

void put16(std::string& o, std::uint32_t v);
void put32(std::string& o, std::uint32_t v);

// An Info-ZIP Unicode Path extra field (0x7075) giving `name` for an entry
// whose stored name is `stored` (the field holds that name's CRC-32).
std::string unicode_path_extra(std::string_view stored, std::string_view name, std::uint8_t version = 1);

// Local headers, data, central directory and end record, with the sizes and
// CRC the entries declare (the same in local and central headers).
std::string build_zip(const std::vector<RawEntry>& entries);

// An archive written by the archive library itself, one entry per (name,
// content, method); the method is one of its ZIP_CM_* values.
struct LibEntry {
  std::string name;
  std::string content;
  std::int32_t method;
};
void write_with_libzip(const std::filesystem::path& path, const std::vector<LibEntry>& entries);

// ------------------------------------------------------------ reading back

std::uint32_t get16(std::string_view b, std::size_t at);
std::uint32_t get32(std::string_view b, std::size_t at);

struct CentralEntry {
  std::string name;
  std::uint32_t made_by, needed, flags, method, dos_time, dos_date, crc, compressed, size;
  std::uint32_t extra_len, external_attrs, local_offset;
  std::uint32_t local_flags, local_extra_len;
};

struct CentralDirectory {
  std::uint32_t offset = 0, size = 0, count = 0;
  std::vector<CentralEntry> entries;
};

// Parses an archive without a comment, as this system's writer makes them;
// throws on anything else.
CentralDirectory parse_archive(std::string_view b);

// ------------------------------------------------------------ system tools

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command, stdout and stderr together.
CommandResult run_command(const std::string& command);
std::string shell_quote(const std::filesystem::path& p);

}  // namespace mirelo::test
