// The ZIP writer.  Written on zlib directly rather than through the archive
// library: that library turns DOS times into local-time timestamps and back (an
// hour in the daylight-saving gap cannot survive that), decides on ZIP64 by
// itself, and only writes anything when the archive is closed.  Here every entry
// is written when it is added: local header, Deflate data, then its CRC and
// sizes patched into the header; the central directory at the end.
#include "base/zip.h"

#include "base/fd.h"
#include "base/files.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace mirelo {

namespace {

// Read as little-endian bytes, the signatures start with "PK": put32 writes 0x04034b50 as 50 4b 03
// 04.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndOfCentralSig = 0x06054b50;
// The fixed part of each header, before the name. The local size also enters the space check in
// check_start, so it must match what local_header writes.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The high byte tells readers that the upper half of the external attributes holds a Unix mode;
// zip_unix_mode gives 0 for entries made on another system.
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;  // Unix, format 2.0
constexpr std::uint16_t kVersionNeeded = 20;
// 0xFFFF in the end record's entry count would mean "see the ZIP64 record".
constexpr std::size_t kMaxEntries = 0xFFFE;
constexpr std::size_t kWriteChunk = 64 * 1024;
// Bytes stay in memory until this much has gathered, so the header of a small entry is usually
// still in the buffer when its CRC and sizes are patched in.
constexpr std::size_t kFlushAt = 1024 * 1024;

// What the central directory will say of one entry. The local header is built from the same
// record, so the two agree. Sizes and offset are 32 bits wide, which holds only because the writer
// refuses whatever passes its limit.
struct CentralRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t external_attrs = 0;
  std::uint32_t local_offset = 0;
};

// Low byte first, as ZIP stores its numbers, whatever the byte order of the machine.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}


bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// DOS date/time from the UTC calendar fields; DOS time counts years 1980..2107
// in two-second steps.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::time_t t) {
  std::tm tm{};
  // A time that DOS fields cannot hold becomes the earliest valid date rather than wrapping round
  // or failing the entry. Month and day count from 1, so an all-zero date would be invalid.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
    return {0, (1u << 5) | 1u};  // 1980-01-01 00:00:00
  // Hours sit in bits 11 to 15, minutes in 5 to 10, half seconds in 0 to 4: 13:45:31 gives 26624 +
  // 1440 + 15 = 0x6DAF, which reads back as 13:45:30.
  auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // Years since 1980 sit in bits 9 to 15, the month in 5 to 8, the day below: 2024-03-09 gives
  // 22528 + 96 + 9 = 0x5869.
  auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) |
                                         ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// Loops because write() may take only part of the data. On false, errno still tells why, and some
// of the bytes may already be in the file.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Only builds the error. It does not mark the writer as failed, so a caller that leaves the
// archive unusable must set that itself.
std::unexpected<ZipWriteError> step_error(ZipStep step, std::string text) {
  return std::unexpected(ZipWriteError{step, std::move(text)});
}

std::string zip64_text() {
  return "the archive would need ZIP64 fields (over 4 GiB), which this writer does not write";
}

}  // namespace

// Owns the output file from creation to finish. Destroying it before `finished` is set removes the
// file, so an abandoned or failed archive leaves no partial file under its name.
struct ZipWriterState {
  int fd = -1;
  UniqueFd dir;  // the folder `path` is relative to; none for a plain path
  std::filesystem::path path;
  std::uint64_t limit = kZip32Limit;
  std::uint64_t offset = 0;  // bytes of the archive so far, buffered ones included
  std::string buffer;
  // In the order written. An entry is added only once its local header and data are complete.
  std::vector<CentralRecord> central;
  // Never cleared: after one refusal or error, adding and finishing are both refused, since the
  // bytes so far may end in half an entry.
  bool failed = false;
  bool finished = false;
  // One compressor for every entry, reset between them: starting one costs
  // about 256 KiB of memory to allocate and clear.
  z_stream z{};
  int z_level = -1;  // the level it was started with; -1 before the first entry

  ~ZipWriterState() {
    if (z_level >= 0) deflateEnd(&z);
    if (fd >= 0) ::close(fd);
    if (!finished) ::unlinkat(dir.valid() ? dir.get() : AT_FDCWD, path.c_str(), 0);
  }

  bool flush() {
    // The buffer is kept on failure although part of it may be written, so a second flush would
    // repeat bytes; callers mark the writer failed instead.
    if (!write_all(fd, buffer.data(), buffer.size())) return false;
    buffer.clear();
    return true;
  }

  // A compressor at `level` with nothing fed yet; false when zlib cannot start one.
  bool fresh_deflate(int level) {
    if (z_level == level) return deflateReset(&z) == Z_OK;
    if (z_level >= 0) deflateEnd(&z);
    z = z_stream{};
    // Reset before the new start, so that if deflateInit2 fails the destructor does not end a
    // compressor that was never started.
    z_level = -1;
    // Negative window bits ask zlib for raw Deflate data, without the zlib header and checksum,
    // which is the form ZIP entries hold.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    z_level = level;
    return true;
  }

  // Overwrites archive bytes at `at`: in the buffer while they are still there,
  // else in the file.
  bool patch(std::uint64_t at, std::string_view bytes) {
    // With 1000 bytes so far and 300 of them buffered, the buffer begins at archive byte 700, so a
    // patch at 714 lands at buffer position 14. A patch never straddles file and buffer: a header
    // is appended in one piece and a flush empties the whole buffer.
    const std::uint64_t buffered_from = offset - buffer.size();
    if (at >= buffered_from) {
      buffer.replace(at - buffered_from, bytes.size(), bytes);
      return true;
    }
    // pwrite leaves the file position alone, so later appends still go to the end.
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
  }

  // Appends archive bytes; false (errno set) when writing failed.
  bool append(std::string_view bytes) {
    buffer.append(bytes);
    // Counted before any flush, so `offset` is the archive position of the next byte whether or
    // not the earlier ones have reached the file.
    offset += bytes.size();
    return buffer.size() < kFlushAt || flush();
  }
};

ZipWriter::ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<ZipWriter, std::string> zip_writer_create(const std::filesystem::path& path,
                                                        std::uint64_t limit) {
  return zip_writer_create_at(AT_FDCWD, path, limit);
}

std::expected<ZipWriter, std::string> zip_writer_create_at(int dir_fd, const std::filesystem::path& path,
                                                           std::uint64_t limit) {
  UniqueFd dir;
  if (dir_fd != AT_FDCWD) {
    // A duplicate of its own lets the destructor remove the file even if the caller has closed
    // `dir_fd` by then. It is made before the file is created, so a failure here leaves nothing to
    // clean up.
    dir.reset(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return std::unexpected(errno_text(errno));
  }
  // O_EXCL refuses a name that already exists. The state, whose destructor removes the file, is
  // made only after this succeeds, so a file that was there before is not deleted.
  int fd = ::openat(dir_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  ZipWriter w;
  // Held by pointer, so moving the ZipWriter leaves the state, and the z_stream in it, at the same
  // address.
  w.state = std::make_unique<ZipWriterState>();
  w.state->fd = fd;
  w.state->dir = std::move(dir);
  w.state->path = path;
  w.state->limit = std::min(limit, kZip32Limit);
  return w;
}

namespace {

// Checks made before an entry writes anything. Except on a closed or already failed writer, a
// refusal marks the writer failed, so one bad name ends the whole archive. The wrappers run it
// again through zip_writer_add_pieces, which is harmless because success changes nothing.
std::expected<void, ZipWriteError> check_start(ZipWriter& w, std::string_view name, bool is_dir,
                                               const ZipEntryOptions& options) {
  ZipWriterState* s = w.state.get();
  // A writer that was default-constructed or moved from has no state and counts as closed.
  if (s == nullptr || s->finished) return step_error(ZipStep::start_entry, "the archive is closed");
  if (s->failed)
    return step_error(ZipStep::start_entry, "the archive writer failed earlier");
  auto refuse = [&](std::string text) {
    s->failed = true;
    return step_error(ZipStep::start_entry, std::move(text));
  };
  if (name.empty()) return refuse("empty entry name");
  if (name.size() > 0xFFFF) return refuse("entry name longer than 65535 bytes");
  if (!is_valid_utf8(name)) return refuse("entry name is not valid UTF-8");
  if (name.find('\0') != std::string_view::npos) return refuse("entry name holds a NUL byte");
  if (is_dir != name.ends_with('/'))
    return refuse(is_dir ? "folder entry name must end in \"/\""
                         : "file entry name must not end in \"/\"");
  if (options.level < 0 || options.level > 9)
    return refuse(fmt::format("Deflate level {} is not 0..9", options.level));
  if (s->central.size() >= kMaxEntries)
    return refuse("too many entries for an archive without ZIP64 fields");
  // Also keeps the entry's starting offset within the limit, which make_record relies on when it
  // narrows the offset to 32 bits.
  if (s->offset + kLocalHeaderSize + name.size() > s->limit) return refuse(zip64_text());
  return {};
}

std::uint32_t external_attrs(const ZipEntryOptions& options, bool is_dir) {
  // Type bits passed in by the caller are dropped and set from `is_dir`. A folder with mode 0755
  // gives 0x41ED, hence 0x41ED0010 in all; a file with 0644 gives 0x81A40000.
  std::uint32_t mode = (options.unix_mode & 07777) | (is_dir ? S_IFDIR : S_IFREG);
  return (mode << 16) | (is_dir ? 0x10u : 0u);  // 0x10: the DOS folder attribute
}

// Must run before the local header is appended, since it takes the current offset as the header's
// place.
CentralRecord make_record(const ZipWriterState& s, std::string_view name, std::uint16_t method,
                          const ZipEntryOptions& options, bool is_dir) {
  CentralRecord r;
  r.name = std::string(name);
  // ASCII names read the same in UTF-8 and in the old DOS code page, so only other names need the
  // flag.
  r.flags = is_ascii(name) ? 0 : kFlagUtf8;
  r.method = method;
  std::tie(r.dos_time, r.dos_date) = dos_time_date(options.mtime);
  r.external_attrs = external_attrs(options, is_dir);
  r.local_offset = static_cast<std::uint32_t>(s.offset);
  return r;
}

// The order of fields puts the CRC at byte 14, the compressed size at 18 and the size at 22;
// DeflateEntry::end() overwrites them by those positions.
std::string local_header(const CentralRecord& r) {
  std::string h;
  h.reserve(kLocalHeaderSize + r.name.size());
  put32(h, kLocalHeaderSig);
  put16(h, kVersionNeeded);
  put16(h, r.flags);
  put16(h, r.method);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  put32(h, r.crc);
  put32(h, r.compressed_size);
  put32(h, r.size);
  put16(h, static_cast<std::uint16_t>(r.name.size()));
  put16(h, 0);  // no extra field
  h.append(r.name);
  return h;
}

// Streams one Deflate entry: feed() the content piece by piece, then end().
class DeflateEntry {
 public:
  // Borrows the state's one compressor, so only one entry can be under way at a time.
  DeflateEntry(ZipWriterState& s, CentralRecord record) : s_(s), record_(std::move(record)), z_(s.z) {}
  DeflateEntry(const DeflateEntry&) = delete;
  DeflateEntry& operator=(const DeflateEntry&) = delete;

  std::expected<void, ZipWriteError> begin(int level) {
    // The CRC and sizes are still zero here; end() fills them in.
    if (!s_.append(local_header(record_))) return fail(ZipStep::start_entry, errno_text(errno));
    if (!s_.fresh_deflate(level)) return fail(ZipStep::start_entry, "cannot start the Deflate compressor");
    return {};
  }

  std::expected<void, ZipWriteError> feed(std::string_view piece) {
    size_ += piece.size();
    // The uncompressed size needs its own check: very compressible data can pass the limit while
    // the archive itself stays small.
    if (size_ > s_.limit) return fail(ZipStep::write_data, zip64_text());
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    return pump(piece, Z_NO_FLUSH);
  }

  std::expected<void, ZipWriteError> end() {
    // Finishing may still bring out much held-back data, so the compressed size is known only
    // after this.
    if (auto r = pump({}, Z_FINISH); !r) return r;
    record_.crc = static_cast<std::uint32_t>(crc_);
    record_.size = static_cast<std::uint32_t>(size_);
    record_.compressed_size = static_cast<std::uint32_t>(compressed_);
    // Patch CRC and sizes into the local header (bytes 14..25).
    std::string patch;
    put32(patch, record_.crc);
    put32(patch, record_.compressed_size);
    put32(patch, record_.size);
    if (!s_.patch(std::uint64_t{record_.local_offset} + 14, patch))
      return fail(ZipStep::write_data, errno_text(errno));
    // The record is moved away, so end() can be called only once.
    s_.central.push_back(std::move(record_));
    return {};
  }

 private:
  std::expected<void, ZipWriteError> pump(std::string_view in, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char out[kWriteChunk];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is not a failure: it only means that no progress was possible, as with an
      // empty piece, and the test below then ends the loop.
      if (rc == Z_STREAM_ERROR) return fail(ZipStep::write_data, "Deflate compressor failed");
      std::size_t produced = sizeof out - z_.avail_out;
      compressed_ += produced;
      if (s_.offset + produced > s_.limit) return fail(ZipStep::write_data, zip64_text());
      if (produced > 0 && !s_.append({out, produced}))
        return fail(ZipStep::write_data, errno_text(errno));
      // When finishing, only Z_STREAM_END means done. Otherwise all input must be taken and room
      // left in `out`, because a full output buffer may mean that more is waiting.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0))
        return {};
    }
  }

  std::unexpected<ZipWriteError> fail(ZipStep step, std::string text) {
    s_.failed = true;
    return step_error(step, std::move(text));
  }

  ZipWriterState& s_;
  CentralRecord record_;
  z_stream& z_;  // the archive's compressor
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t size_ = 0;
  std::uint64_t compressed_ = 0;
};

}  // namespace

std::expected<void, ZipWriteError> zip_writer_add_bytes(ZipWriter& writer, std::string_view name,
                                                        std::string_view data,
                                                        const ZipEntryOptions& options) {
  if (auto r = check_start(writer, name, false, options); !r) return r;
  ZipWriterState& s = *writer.state;
  // Refuses before the header is written, rather than partway through the data.
  if (data.size() > s.limit) {
    s.failed = true;
    return step_error(ZipStep::start_entry, zip64_text());
  }
  return zip_writer_add_pieces(
      writer, name,
      [data](const ZipPut& put) -> std::expected<void, ZipWriteError> {
        // 150000 bytes go in as 65536, 65536 and 18928. Empty data feeds nothing, and end() still
        // writes a valid empty Deflate stream.
        for (std::size_t at = 0; at < data.size(); at += kWriteChunk)
          if (auto r = put(data.substr(at, kWriteChunk)); !r) return r;
        return {};
      },
      options);
}

std::expected<void, ZipWriteError> zip_writer_add_pieces(ZipWriter& writer, std::string_view name,
                                                         const ZipFill& fill, const ZipEntryOptions& options) {
  if (auto r = check_start(writer, name, false, options); !r) return r;
  ZipWriterState& s = *writer.state;
  DeflateEntry entry(s, make_record(s, name, kZipDeflate, options, false));
  if (auto r = entry.begin(options.level); !r) return r;
  auto r = fill([&entry](std::string_view piece) { return entry.feed(piece); });
  if (!r) {
    // Needed for errors that come from `fill` itself, such as a failed read: the header is already
    // written, so the entry cannot be taken back.
    s.failed = true;
    return r;
  }
  return entry.end();
}

std::expected<void, ZipWriteError> zip_writer_add_file(ZipWriter& writer, std::string_view name,
                                                       const std::filesystem::path& source,
                                                       const ZipEntryOptions& options) {
  if (auto r = check_start(writer, name, false, options); !r) return r;
  // O_NONBLOCK: opening a pipe must not hang; it is refused by zip_writer_add_fd.
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    writer.state->failed = true;
    return step_error(ZipStep::open_source, errno_text(errno));
  }
  // The descriptor stays open until the whole content has been read, then closes on return.
  return zip_writer_add_fd(writer, name, fd.get(), options);
}

// Reads from the descriptor's current position to its end and leaves it open for the caller.
std::expected<void, ZipWriteError> zip_writer_add_fd(ZipWriter& writer, std::string_view name, int fd,
                                                     const ZipEntryOptions& options) {
  if (auto r = check_start(writer, name, false, options); !r) return r;
  ZipWriterState& s = *writer.state;
  auto refuse = [&](ZipStep step, std::string text) {
    s.failed = true;
    return step_error(step, std::move(text));
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return refuse(ZipStep::open_source, errno_text(errno));
  if (!S_ISREG(st.st_mode)) return refuse(ZipStep::open_source, "not a regular file");
  // Only an early refusal. The file may grow while it is read, so feed() counts the actual bytes
  // again.
  if (static_cast<std::uint64_t>(st.st_size) > s.limit)
    return refuse(ZipStep::start_entry, zip64_text());

  return zip_writer_add_pieces(
      writer, name,
      [fd](const ZipPut& put) -> std::expected<void, ZipWriteError> {
        std::string chunk(kWriteChunk, '\0');
        for (;;) {
          ssize_t n = ::read(fd, chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return step_error(ZipStep::write_data, errno_text(errno));
          }
          if (n == 0) return {};
          if (auto r = put({chunk.data(), static_cast<std::size_t>(n)}); !r) return r;
        }
      },
      options);
}

std::expected<void, ZipWriteError> zip_writer_add_dir(ZipWriter& writer, std::string_view name,
                                                      const ZipEntryOptions& options) {
  if (auto r = check_start(writer, name, true, options); !r) return r;
  ZipWriterState& s = *writer.state;
  // A folder has no data, so its zero CRC and sizes are already final and nothing is patched
  // later.
  CentralRecord record = make_record(s, name, kZipStored, options, true);
  if (!s.append(local_header(record))) {
    s.failed = true;
    return step_error(ZipStep::start_entry, errno_text(errno));
  }
  s.central.push_back(std::move(record));
  return {};
}

std::expected<void, std::string> zip_writer_finish(ZipWriter& writer) {
  ZipWriterState* s = writer.state.get();
  if (s == nullptr || s->finished) return std::unexpected("the archive is closed");
  if (s->failed) return std::unexpected("the archive writer failed earlier");
  // Leaves `finished` unset, so the file is removed when the writer is destroyed.
  auto fail = [&](std::string text) {
    s->failed = true;
    return std::unexpected(std::move(text));
  };

  const std::uint64_t central_offset = s->offset;
  for (const CentralRecord& r : s->central) {
    std::string h;
    h.reserve(kCentralHeaderSize + r.name.size());
    put32(h, kCentralHeaderSig);
    put16(h, kVersionMadeBy);
    put16(h, kVersionNeeded);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.dos_time);
    put16(h, r.dos_date);
    put32(h, r.crc);
    put32(h, r.compressed_size);
    put32(h, r.size);
    put16(h, static_cast<std::uint16_t>(r.name.size()));
    put16(h, 0);  // extra field
    put16(h, 0);  // comment
    put16(h, 0);  // disk number
    put16(h, 0);  // internal attributes
    put32(h, r.external_attrs);
    put32(h, r.local_offset);
    h.append(r.name);
    if (!s->append(h)) return fail(errno_text(errno));
  }
  const std::uint64_t central_size = s->offset - central_offset;
  // Both values are narrowed to 32 bits in the end record below.
  if (central_offset > s->limit || central_size > s->limit) return fail(zip64_text());

  std::string end;
  put32(end, kEndOfCentralSig);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk with the central directory
  // Entries on this disk, then entries in total: the same number for an archive on one disk.
  // check_start keeps it within 16 bits.
  put16(end, static_cast<std::uint16_t>(s->central.size()));
  put16(end, static_cast<std::uint16_t>(s->central.size()));
  put32(end, static_cast<std::uint32_t>(central_size));
  put32(end, static_cast<std::uint32_t>(central_offset));
  put16(end, 0);  // comment length
  if (!s->append(end) || !s->flush()) return fail(errno_text(errno));
  // Brings out write errors that the system would otherwise report late or not at all, before
  // success is returned.
  if (::fsync(s->fd) != 0) return fail(errno_text(errno));
  int fd = s->fd;
  // Cleared before closing, so the destructor does not close the same number again even if close()
  // reports an error.
  s->fd = -1;
  if (::close(fd) != 0) return fail(errno_text(errno));
  s->finished = true;
  return {};
}

}  // namespace mirelo
