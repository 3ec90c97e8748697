#include "base/zip_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <optional>
#include <string_view>

#include <fmt/core.h>
#include <zlib.h>

#include "base/text.h"

namespace mirelo {

namespace {

constexpr std::uint32_t kLocalMagic = 0x04034b50;
constexpr std::uint32_t kCentralMagic = 0x02014b50;
constexpr std::uint32_t kEndMagic = 0x06054b50;
constexpr std::uint32_t kLocatorMagic = 0x07064b50;
constexpr std::uint32_t kEnd64Magic = 0x06064b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;    // without extensible data
constexpr std::size_t kEnd64Counts = 40;  // the same up to its entry counts
constexpr std::size_t kEndSearch = kEndSize + 0x10000;  // the longest comment and one byte more
constexpr std::uint64_t kNoValue32 = 0xFFFFFFFF;        // "see the ZIP64 field"
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::uint16_t kDataDescriptorFlag = 1 << 3;
constexpr unsigned kUnixHost = 3, kDarwinHost = 19;

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t get(std::string_view b, std::size_t at, int bytes) {
  return le(reinterpret_cast<const unsigned char*>(b.data()) + at, bytes);
}

bool read_at(int fd, std::uint64_t offset, char* buf, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    ssize_t got = ::pread(fd, buf + have, n - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> read_string(int fd, std::uint64_t offset, std::size_t n) {
  std::string s(n, '\0');
  if (!read_at(fd, offset, s.data(), n)) return std::nullopt;
  return s;
}

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

// How errors name an entry: its name when that is UTF-8 text, else its place.
std::string label(const ZipDirectoryEntry& e, std::size_t index) {
  if (is_valid_utf8(e.name)) return fmt::format("entry \"{}\"", e.name);
  return fmt::format("entry number {}", index + 1);
}

// The data of the first extra field of that id; none when absent or when the
// fields before it are malformed.
std::optional<std::string_view> extra_field(std::string_view extra, std::uint16_t id) {
  while (extra.size() >= 4) {
    const std::size_t length = get(extra, 2, 2);
    if (extra.size() - 4 < length) return std::nullopt;
    if (get(extra, 0, 2) == id) return extra.substr(4, length);
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

// The name of an Info-ZIP Unicode Path field in `extra`, taken as the archive
// library takes it: version 1, the CRC-32 of `raw_name`, and a name that is
// UTF-8 text; none when there is no such field.  (A field whose name the
// library would take but this would not, or the reverse, leaves the two with
// different names, and the reader refuses the archive.)
std::optional<std::string_view> unicode_path(std::string_view raw_name, std::string_view extra) {
  auto field = extra_field(extra, kUnicodePathExtra);
  if (!field || field->size() <= 5 || (*field)[0] != 1) return std::nullopt;
  const std::string_view name = field->substr(5);
  const uLong crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw_name.data()), raw_name.size());
  if (get(*field, 1, 4) != crc || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Takes 8-byte values from a ZIP64 field, in order.
struct Zip64Values {
  std::string_view data;
  bool take(std::uint64_t& value) {
    if (data.size() < 8) return false;
    value = get(data, 0, 8);
    data.remove_prefix(8);
    return true;
  }
};

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_end = 0;  // where the end record (or its ZIP64 form) begins
};

// The end record: the last 22 bytes when they are one without a comment, else
// the last signature in the final 64 KiB + 22 bytes; with a locator right before
// it, the ZIP64 end record right before the locator.
std::expected<EndRecord, std::string> read_end_record(int fd, std::uint64_t file_size) {
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSearch));
  auto tail = read_string(fd, file_size - tail_size, tail_size);
  if (!tail) return bad("cannot read the end of the archive");
  std::size_t at = std::string_view::npos;
  if (tail_size >= kEndSize && get(*tail, tail_size - kEndSize, 4) == kEndMagic && get(*tail, tail_size - 2, 2) == 0)
    at = tail_size - kEndSize;
  else
    at = tail->rfind(std::string_view("PK\x05\x06", 4));
  if (at == std::string_view::npos) return bad("no end of central directory record");
  if (tail_size - at < kEndSize) return bad("the end of central directory record is cut short");
  const std::string_view end = std::string_view(*tail).substr(at, kEndSize);
  if (tail_size - at - kEndSize < get(end, 20, 2)) return bad("the archive comment runs past the end of the file");
  const std::uint64_t end_at = file_size - tail_size + at;

  EndRecord r{get(end, 10, 2), get(end, 12, 4), get(end, 16, 4), end_at};
  if (get(end, 4, 2) != 0 || get(end, 6, 2) != 0 || get(end, 8, 2) != r.entries)
    return bad("archives on several disks are not supported");
  if (end_at < kLocatorSize) return r;
  auto locator = read_string(fd, end_at - kLocatorSize, kLocatorSize);
  if (!locator) return bad("cannot read the end of the archive");
  if (get(*locator, 0, 4) != kLocatorMagic) return r;

  if (get(*locator, 4, 4) != 0 || get(*locator, 16, 4) > 1) return bad("archives on several disks are not supported");
  const std::uint64_t end64_at = end_at - kLocatorSize - kEnd64Size;
  if (end_at < kLocatorSize + kEnd64Size || get(*locator, 8, 8) != end64_at)
    return bad("the ZIP64 end record is not right before its locator");
  auto end64 = read_string(fd, end64_at, kEnd64Size);
  if (!end64 || get(*end64, 0, 4) != kEnd64Magic || get(*end64, 4, 8) != kEnd64Size - 12)
    return bad("the ZIP64 end record is not right before its locator");
  r = {get(*end64, 32, 8), get(*end64, 40, 8), get(*end64, 48, 8), end64_at};
  if (get(*end64, 16, 4) != 0 || get(*end64, 20, 4) != 0 || get(*end64, 24, 8) != r.entries)
    return bad("archives on several disks are not supported");
  return r;
}

struct Located {
  ZipDirectoryEntry entry;
  std::uint64_t local_offset = 0;
};

// Exactly the declared number of entries, filling the directory exactly.
std::expected<std::vector<Located>, std::string> read_central_directory(int fd, const EndRecord& end) {
  auto directory = read_string(fd, end.directory_offset, static_cast<std::size_t>(end.directory_size));
  if (!directory) return bad("cannot read the central directory");
  std::string_view cd = *directory;
  std::vector<Located> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end.entries, cd.size() / kCentralSize)));
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    if (cd.size() < kCentralSize || get(cd, 0, 4) != kCentralMagic)
      return bad(fmt::format("the central directory holds fewer than its declared {} entries", end.entries));
    const std::size_t name_length = get(cd, 28, 2), extra_length = get(cd, 30, 2), comment_length = get(cd, 32, 2);
    if (cd.size() - kCentralSize < name_length + extra_length + comment_length)
      return bad(fmt::format("the central directory holds fewer than its declared {} entries", end.entries));
    Located l;
    ZipDirectoryEntry& e = l.entry;
    e.made_by = static_cast<std::uint16_t>(get(cd, 4, 2));
    e.method = static_cast<std::uint16_t>(get(cd, 10, 2));
    e.crc32 = static_cast<std::uint32_t>(get(cd, 16, 4));
    e.compressed_size = get(cd, 20, 4);
    e.size = get(cd, 24, 4);
    e.external_attrs = static_cast<std::uint32_t>(get(cd, 38, 4));
    l.local_offset = get(cd, 42, 4);
    e.raw_name = std::string(cd.substr(kCentralSize, name_length));
    const std::string_view extra = cd.substr(kCentralSize + name_length, extra_length);
    e.name = std::string(unicode_path(e.raw_name, extra).value_or(e.raw_name));
    if (e.size == kNoValue32 || e.compressed_size == kNoValue32 || l.local_offset == kNoValue32) {
      auto field = extra_field(extra, kZip64Extra);
      Zip64Values values{field.value_or(std::string_view())};
      if (!field || (e.size == kNoValue32 && !values.take(e.size)) ||
          (e.compressed_size == kNoValue32 && !values.take(e.compressed_size)) ||
          (l.local_offset == kNoValue32 && !values.take(l.local_offset)))
        return bad(fmt::format("{} lacks its ZIP64 sizes", label(e, out.size())));
    }
    cd.remove_prefix(kCentralSize + name_length + extra_length + comment_length);
    out.push_back(std::move(l));
  }
  if (!cd.empty())
    return bad(fmt::format("the central directory holds more than its declared {} entries", end.entries));
  return out;
}

// The local header of entry `index` at `l.local_offset`, whose header and data
// must end by `limit` (the next entry's offset, or the central directory's).
std::expected<void, std::string> check_local_header(int fd, const Located& l, std::size_t index, std::uint64_t limit) {
  const ZipDirectoryEntry& e = l.entry;
  auto overlaps = [&] { return bad(fmt::format("{} overlaps the next entry or the central directory", label(e, index))); };
  if (l.local_offset > limit || limit - l.local_offset < kLocalSize) return overlaps();
  auto header = read_string(fd, l.local_offset, kLocalSize);
  if (!header || get(*header, 0, 4) != kLocalMagic)
    return bad(fmt::format("{} has no local header at its offset", label(e, index)));
  const std::size_t name_length = get(*header, 26, 2), extra_length = get(*header, 28, 2);
  const std::uint64_t data_at = l.local_offset + kLocalSize + name_length + extra_length;
  if (data_at > limit || limit - data_at < e.compressed_size) return overlaps();
  auto rest = read_string(fd, l.local_offset + kLocalSize, name_length + extra_length);
  if (!rest) return bad(fmt::format("cannot read the local header of {}", label(e, index)));
  const std::string_view local_name = std::string_view(*rest).substr(0, name_length);
  const std::string_view local_extra = std::string_view(*rest).substr(name_length);
  // A local header may leave the Unicode Path field out, but one it carries
  // must give the same name: readers of the local headers take that one.
  const auto local_unicode = unicode_path(local_name, local_extra);
  if (local_name != e.raw_name || (local_unicode && *local_unicode != e.name))
    return bad(fmt::format("the local header of {} names another file", label(e, index)));
  if (get(*header, 8, 2) != e.method)
    return bad(fmt::format("the local header of {} gives another compression method", label(e, index)));
  // With a data descriptor the local header need not know the CRC and sizes.
  if (get(*header, 6, 2) & kDataDescriptorFlag) return {};

  std::uint64_t compressed = get(*header, 18, 4), size = get(*header, 22, 4);
  if (size == kNoValue32 || compressed == kNoValue32) {
    // A local ZIP64 field holds both sizes, the uncompressed one first.
    auto field = extra_field(local_extra, kZip64Extra);
    Zip64Values values{field.value_or(std::string_view())};
    bool ok = field.has_value();
    if (ok && size == kNoValue32) ok = values.take(size);
    else if (ok && values.data.size() >= 16) values.data.remove_prefix(8);
    if (ok && compressed == kNoValue32) ok = values.take(compressed);
    if (!ok) return bad(fmt::format("the local header of {} lacks its ZIP64 sizes", label(e, index)));
  }
  if (get(*header, 14, 4) != e.crc32 || compressed != e.compressed_size || size != e.size)
    return bad(fmt::format("the local header of {} gives another CRC-32 or size", label(e, index)));
  return {};
}

}  // namespace

std::uint32_t zip_unix_mode(const ZipDirectoryEntry& entry) {
  const unsigned host = entry.made_by >> 8;
  return host == kUnixHost || host == kDarwinHost ? entry.external_attrs >> 16 : 0;
}

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd, std::uint64_t file_size) {
  auto end = read_end_record(fd, file_size);
  if (!end) return std::unexpected(end.error());
  // Readers that allow data before the archive shift every offset by the gap
  // between the directory's end and the end record; with none, all agree.
  if (end->directory_offset > end->directory_end || end->directory_end - end->directory_offset != end->directory_size)
    return bad("the central directory does not end where the end record begins");
  auto located = read_central_directory(fd, *end);
  if (!located) return std::unexpected(located.error());

  std::vector<std::size_t> order(located->size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return (*located)[a].local_offset < (*located)[b].local_offset; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint64_t limit =
        k + 1 < order.size() ? (*located)[order[k + 1]].local_offset : end->directory_offset;
    if (auto r = check_local_header(fd, (*located)[order[k]], order[k], limit); !r) return std::unexpected(r.error());
  }

  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(located->size());
  for (Located& l : *located) entries.push_back(std::move(l.entry));
  return entries;
}

std::uint64_t zip_declared_entries(int fd, std::uint64_t file_size) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSearch + kLocatorSize);
  auto tail = read_string(fd, file_size - tail_size, static_cast<std::size_t>(tail_size));
  if (!tail) return 0;
  const std::string_view t = *tail;
  std::uint64_t most = 0;
  for (std::size_t at = 0; at + kEndSize <= t.size(); ++at) {
    if (get(t, at, 4) != kEndMagic) continue;
    most = std::max({most, get(t, at + 8, 2), get(t, at + 10, 2)});
    if (at < kLocatorSize || get(t, at - kLocatorSize, 4) != kLocatorMagic) continue;
    const std::uint64_t end64_at = get(t, at - kLocatorSize + 8, 8);
    if (file_size < kEnd64Counts || end64_at > file_size - kEnd64Counts) continue;
    auto end64 = read_string(fd, end64_at, kEnd64Counts);
    if (end64 && get(*end64, 0, 4) == kEnd64Magic) most = std::max({most, get(*end64, 24, 8), get(*end64, 32, 8)});
  }
  return most;
}

}  // namespace mirelo
