// ZIP archives: the writer behind every archive the system makes (backups,
// history export, map packages, diagnostics) and the reader behind every import.
//
// Writer: Deflate entries, names in UTF-8 (flagged when not plain ASCII), a Unix
// mode in the external attributes and the DOS date/time taken from the UTC
// calendar fields of a given moment.  It never writes ZIP64 fields: an entry or an
// archive that would need them fails with an error instead.
//
// Reader: regular files only (an entry whose recorded Unix type is another, a
// symbolic link for one, is refused); stored, Deflate, bzip2, LZMA and Zstandard entries;
// every entry is checked against a caller-given size cap before and while it is
// decoded, and against its CRC-32 once decoded.  Entries are only ever written to
// a path the caller names; a path is never derived from an entry name.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

// ---------------------------------------------------------------- writer

// The largest size or offset a ZIP without ZIP64 fields can record
// (0xFFFFFFFF itself means "see the ZIP64 field").
inline constexpr std::uint64_t kZip32Limit = 0xFFFFFFFEu;

struct ZipEntryOptions {
  int level = 6;                   // Deflate level 0..9; 6 is zlib's default
  std::uint32_t unix_mode = 0644;  // permission bits; the writer adds the file/folder type
  std::time_t mtime = 0;           // recorded as the DOS date/time of its UTC fields;
                                   // 1980-01-01 00:00:00 when DOS time cannot hold it
};

struct ZipWriterState;

// One archive being written.  Move-only.  The writer owns the file at its path
// from zip_writer_create on: a writer destroyed before zip_writer_finish
// succeeded (after a failure, or simply dropped) removes that file, so a failed
// write never leaves a partial archive behind.  After any failure the writer
// refuses further entries.  Entry names are valid UTF-8 of 1..65535 bytes
// without NUL, used exactly as given; an archive holds at most 65534 entries.
struct ZipWriter {
  std::unique_ptr<ZipWriterState> state;

  ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();
};

// Creates the file at `path`, which must not exist yet (so an archive is never
// written through an existing name, a link or another hard link).  The error is
// the system's error text.
// `limit` is the largest size or offset the archive may reach: callers keep the
// default; tests lower it to reach the ZIP64 refusal without writing 4 GiB.
std::expected<ZipWriter, std::string> zip_writer_create(const std::filesystem::path& path,
                                                        std::uint64_t limit = kZip32Limit);

// The same with `path` relative to the folder descriptor `dir_fd` (kept open by
// the writer for removing an unfinished file).
std::expected<ZipWriter, std::string> zip_writer_create_at(int dir_fd, const std::filesystem::path& path,
                                                           std::uint64_t limit = kZip32Limit);

// Which step of adding an entry failed, so callers can word their messages:
// opening the source file, starting the entry (name, limits, header), or
// writing its data.
enum class ZipStep { open_source, start_entry, write_data };

struct ZipWriteError {
  ZipStep step;
  std::string text;  // for open_source: the system's error text only
};

// A file entry holding `data`.
std::expected<void, ZipWriteError> zip_writer_add_bytes(ZipWriter& writer, std::string_view name,
                                                        std::string_view data,
                                                        const ZipEntryOptions& options);

// A file entry copied from `source` (symbolic links followed; it must be a
// regular file), streamed in small pieces, never read whole.
std::expected<void, ZipWriteError> zip_writer_add_file(ZipWriter& writer, std::string_view name,
                                                       const std::filesystem::path& source,
                                                       const ZipEntryOptions& options);

// The same from a descriptor the caller opened (and keeps): it must be a
// regular file; it is read from its current position to its end.
std::expected<void, ZipWriteError> zip_writer_add_fd(ZipWriter& writer, std::string_view name, int fd,
                                                     const ZipEntryOptions& options);

// A file entry whose content `fill` produces: it hands the pieces, in order, to
// the `put` it is given (the entry is compressed as they come, never held whole)
// and returns the first failure of `put`, or its own.
using ZipPut = std::function<std::expected<void, ZipWriteError>(std::string_view piece)>;
using ZipFill = std::function<std::expected<void, ZipWriteError>(const ZipPut& put)>;
std::expected<void, ZipWriteError> zip_writer_add_pieces(ZipWriter& writer, std::string_view name,
                                                         const ZipFill& fill, const ZipEntryOptions& options);

// A folder entry (stored, empty); `name` must end in "/".
std::expected<void, ZipWriteError> zip_writer_add_dir(ZipWriter& writer, std::string_view name,
                                                      const ZipEntryOptions& options);

// Writes the central directory and closes the file (flushed to disk).
std::expected<void, std::string> zip_writer_finish(ZipWriter& writer);

// ---------------------------------------------------------------- reader

// Compression methods the reader decodes.
inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;
inline constexpr std::uint16_t kZipBzip2 = 12;
inline constexpr std::uint16_t kZipLzma = 14;
inline constexpr std::uint16_t kZipZstd = 93;

struct ZipEntryInfo {
  std::uint64_t index = 0;            // position in the central directory
  // UTF-8: the name of an Info-ZIP Unicode Path field when one applies (see
  // ZipDirectoryEntry::name), else the stored name (read as CP437 when it is
  // not UTF-8 text)
  std::string name;
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;  // declared CRC-32 of the uncompressed data
  bool is_dir = false;      // the name ends in "/"
  bool encrypted = false;
  std::uint32_t unix_mode = 0;  // type and permission bits of an entry made on Unix; 0 when none recorded
};

struct ZipReaderState;

// An open archive.  Move-only; not for use by two threads at once.
struct ZipReader {
  std::unique_ptr<ZipReaderState> state;
  std::vector<ZipEntryInfo> entries;  // in central-directory order

  ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();
};

// Caps an import puts on the archive file itself, checked before the archive
// library parses anything: the file's size, and the entry count that every end
// record in the file's tail declares (the 16-bit and the ZIP64 counts), so a
// crafted central directory cannot make the parse itself costly.
struct ZipReaderLimits {
  std::uint64_t max_file_size = UINT64_MAX;
  std::uint64_t max_entries = UINT64_MAX;
};

// Opens an archive.  Only a regular file is accepted: a symbolic link, folder,
// device or pipe at `path` is refused.  An archive whose local headers disagree
// with its central directory (names and methods; CRC-32 and sizes too unless a
// data descriptor follows the data), whose entries overlap, or that holds two
// entries of the same name, is refused as well, and so is one beyond the limits.
std::expected<ZipReader, std::string> zip_reader_open(const std::filesystem::path& path,
                                                      const ZipReaderLimits& limits = {});

// The entry named exactly `name`: bytes compared as they are, case-sensitive,
// with no path normalisation.
std::optional<ZipEntryInfo> zip_reader_find(const ZipReader& reader, std::string_view name);

// Receives the decoded content piece by piece; an error stops the reading.
using ZipSink = std::function<std::expected<void, std::string>(std::string_view piece)>;

// Decodes the entry named `name` into `sink`.  Refused before anything is
// decoded when the entry is encrypted, is recorded as neither a regular file nor
// a folder (a symbolic link, a device...), uses a method the reader cannot decode,
// or declares more than `max_size` bytes; refused while decoding as soon as the
// data runs past its declared size (which is at most `max_size`), and at the end
// when it is shorter than declared or fails its CRC-32.  The sink has then seen
// at most the declared size.
std::expected<void, std::string> zip_reader_stream(ZipReader& reader, std::string_view name,
                                                   std::uint64_t max_size, const ZipSink& sink);

// The whole decoded entry in memory; same checks as zip_reader_stream.
std::expected<std::string, std::string> zip_reader_read(ZipReader& reader, std::string_view name,
                                                        std::uint64_t max_size);

// Decodes the entry into the file `dest` (created or truncated; a symbolic link
// there is refused) and answers the number of bytes written.  On failure the
// file is removed.
std::expected<std::uint64_t, std::string> zip_reader_extract(ZipReader& reader,
                                                             std::string_view name,
                                                             const std::filesystem::path& dest,
                                                             std::uint64_t max_size);

}  // namespace mirelo
