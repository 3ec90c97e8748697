// Feeds archives to the ZIP reader and reads every entry four ways: whole, in
// pieces, stopped after the first piece, and extracted to a file.  All four
// agree; what is read is never more than the cap and the declared size and
// matches the declared CRC-32; only files and folders are read; an early stop
// answers the sink's own error; a failed extraction leaves no file.
//
// Input: byte 0 holds flags (see below), the rest is either the archive file
// itself or, with kBuilt, entries for the archive writer: a name up to a 0
// byte, two bytes (little-endian) of data length, the data; repeated.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/zip.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;
using fuzz::check;
namespace fs = std::filesystem;

constexpr std::uint8_t kBuilt = 1;         // else the rest is the archive file
constexpr std::uint8_t kCapShift = 1;      // bits 1-2 choose the size cap
constexpr std::uint8_t kFewEntries = 8;    // open with an entry limit of 4
constexpr std::uint64_t kCaps[] = {0, 64, 4096, 1u << 20};
constexpr std::size_t kMaxEntriesRead = 16;

const fs::path& folder() {
  static const fs::path dir = [] {
    return fuzz::temp_folder("zip-reader-fuzz");
  }();
  return dir;
}

bool write_raw(const fs::path& path, std::string_view bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The archive library reads a name without the UTF-8 flag as CP437 when it
// holds a control character other than tab, CR and LF (and refuses one with the
// flag), so only names without such characters read back as written.
bool names_survive(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

struct Written {
  std::string name;
  std::string data;
};

// The entries the writer took, in order; none when the archive failed.
std::optional<std::vector<Written>> write_built(const fs::path& path, std::string_view in, int level) {
  std::error_code ec;
  fs::remove(path, ec);  // the writer makes a new file only
  auto writer = zip_writer_create(path);
  if (!writer) return std::nullopt;
  std::vector<Written> written;
  ZipEntryOptions options;
  options.level = level;
  while (!in.empty()) {
    std::size_t end = in.find('\0');
    if (end == std::string_view::npos || in.size() - end < 3) break;
    std::string_view name = in.substr(0, end);
    std::size_t length = static_cast<std::uint8_t>(in[end + 1]) | (static_cast<std::uint8_t>(in[end + 2]) << 8);
    in.remove_prefix(end + 3);
    length = std::min(length, in.size());
    // A name the writer refuses simply ends the archive early.
    if (!zip_writer_add_bytes(*writer, name, in.substr(0, length), options)) break;
    written.push_back({std::string(name), std::string(in.substr(0, length))});
    in.remove_prefix(length);
  }
  if (!zip_writer_finish(*writer)) return std::nullopt;
  return written;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void check_entry(ZipReader& reader, const ZipEntryInfo& entry, std::uint64_t cap) {
  auto found = zip_reader_find(reader, entry.name);
  check(found && found->index == entry.index);

  auto whole = zip_reader_read(reader, entry.name, cap);
  if (whole) {
    check(!entry.encrypted && entry.size <= cap && whole->size() == entry.size);
    check(crc_of(*whole) == entry.crc32);
    const std::uint32_t type = entry.unix_mode & S_IFMT;  // none, a file or a folder
    check(type == 0 || type == S_IFREG || type == S_IFDIR);
  } else {
    check(!whole.error().empty());
  }

  std::string pieces;
  auto streamed = zip_reader_stream(reader, entry.name, cap, [&](std::string_view piece) -> std::expected<void, std::string> {
    pieces += piece;
    return {};
  });
  check(streamed.has_value() == whole.has_value());
  if (whole) check(pieces == *whole);
  check(pieces.size() <= entry.size && pieces.size() <= cap);

  int calls = 0;
  auto stopped = zip_reader_stream(reader, entry.name, cap, [&](std::string_view) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("stop here"));
  });
  check(calls <= 1);
  if (calls == 1)
    check(!stopped && stopped.error() == "stop here");
  else
    check(stopped.has_value() == whole.has_value());

  const fs::path dest = folder() / "out.bin";
  auto extracted = zip_reader_extract(reader, entry.name, dest, cap);
  check(extracted.has_value() == whole.has_value());
  std::error_code ec;
  if (extracted) {
    check(*extracted == whole->size() && file_bytes(dest) == *whole);
    fs::remove(dest, ec);
  } else {
    check(!fs::exists(dest, ec));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path archive = folder() / "in.zip";
  std::optional<std::vector<Written>> built;
  if (flags & kBuilt) {
    built = write_built(archive, in, (flags >> 4) % 10);
    if (!built) return 0;
  } else if (!write_raw(archive, in)) {
    return 0;
  }

  ZipReaderLimits limits;
  if (flags & kFewEntries) limits.max_entries = 4;
  auto reader = zip_reader_open(archive, limits);
  if (!reader) {
    check(!reader.error().empty());
    // What the writer made reads back, unless it holds a name twice.  (Under
    // an entry limit the reader also counts every end record it finds in the
    // file's tail, which stored data may imitate.)
    if (built && !(flags & kFewEntries) && std::all_of(built->begin(), built->end(), [](const Written& w) { return names_survive(w.name); })) {
      std::set<std::string> names;
      for (const Written& w : *built) names.insert(w.name);
      check(names.size() < built->size());
    }
    return 0;
  }
  check(reader->entries.size() <= limits.max_entries);
  if (built && std::all_of(built->begin(), built->end(), [](const Written& w) { return names_survive(w.name); })) {
    check(reader->entries.size() == built->size());
    for (std::size_t i = 0; i < built->size(); ++i) {
      const ZipEntryInfo& e = reader->entries[i];
      check(e.name == (*built)[i].name && e.size == (*built)[i].data.size() && !e.encrypted);
      auto back = zip_reader_read(*reader, e.name, e.size);
      check(back && *back == (*built)[i].data);
    }
  }

  const std::uint64_t cap = kCaps[(flags >> kCapShift) & 3];
  std::size_t n = 0;
  for (const ZipEntryInfo& entry : std::vector<ZipEntryInfo>(reader->entries)) {
    if (n++ == kMaxEntriesRead) break;
    check_entry(*reader, entry, cap);
  }
  return 0;
}
