// The ZIP reader.  The archive library parses the archive and decodes the methods
// it was built with (stored, Deflate, bzip2 here); LZMA and Zstandard entries are
// read as raw bytes and decoded with liblzma and libzstd.  Whoever decodes, the
// output is counted against the declared size and checked with our own CRC-32.
#include "base/zip.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/core.h>
#include <unordered_set>

#include "base/files.h"
#include "base/zip_directory.h"

namespace mirelo {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;


std::string in_quotes(std::string_view name) { return fmt::format("\"{}\"", name); }

// Counts, checks and forwards decoded bytes.  Never lets more than the
// declared size reach the sink.
class CheckedOutput {
 public:
  CheckedOutput(const ZipEntryInfo& entry, const ZipSink& sink) : entry_(entry), sink_(sink) {}

  // How many bytes the next decoding step may produce: one more than what is
  // still expected, so that an overrun shows without decoding much further.
  std::size_t next_room() const {
    std::uint64_t left = entry_.size - total_;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, left + 1));
  }

  std::expected<void, std::string> put(std::string_view piece) {
    if (piece.empty()) return {};
    if (piece.size() > entry_.size - total_)
      return std::unexpected(fmt::format("entry {} holds more data than its declared {} bytes",
                                         in_quotes(entry_.name), entry_.size));
    total_ += piece.size();
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    return sink_(piece);
  }

  std::expected<void, std::string> finish() const {
    if (total_ != entry_.size)
      return std::unexpected(fmt::format("entry {} holds {} bytes, fewer than its declared {}",
                                         in_quotes(entry_.name), total_, entry_.size));
    if (crc_ != entry_.crc32)
      return std::unexpected(fmt::format("entry {} failed its CRC-32 check", in_quotes(entry_.name)));
    return {};
  }

 private:
  const ZipEntryInfo& entry_;
  const ZipSink& sink_;
  std::uint64_t total_ = 0;
  uLong crc_ = crc32_z(0, nullptr, 0);
};

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, FileCloser>;

// Reads from an open entry: decoded bytes, or the raw compressed ones.
std::expected<std::size_t, std::string> read_some(zip_file_t* f, const ZipEntryInfo& entry,
                                                  char* buf, std::size_t n) {
  zip_int64_t got = zip_fread(f, buf, n);
  if (got < 0)
    return std::unexpected(
        fmt::format("reading entry {} failed: {}", in_quotes(entry.name), zip_file_strerror(f)));
  return static_cast<std::size_t>(got);
}

std::expected<void, std::string> copy_decoded(zip_file_t* f, const ZipEntryInfo& entry,
                                              CheckedOutput& out) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    auto n = read_some(f, entry, buf.data(), out.next_room());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto r = out.put({buf.data(), *n}); !r) return r;
  }
}

// ZIP's LZMA entries: 2 bytes of encoder version, 2 bytes giving the size of the
// properties (5), the LZMA properties, then raw LZMA1 data.  The end marker
// (announced by bit 1 of the entry flags) may or may not follow the data:
// decoding with the declared size and the end marker allowed takes both forms,
// and never produces more than the declared size.  Compressed data left over
// after that size is refused.
std::expected<void, std::string> decode_lzma(zip_file_t* f, const ZipEntryInfo& entry,
                                             CheckedOutput& out) {
  auto corrupt = [&](std::string_view why) {
    return std::unexpected(fmt::format("entry {}: {}", in_quotes(entry.name), why));
  };
  unsigned char header[9];
  std::size_t have = 0;
  while (have < sizeof header) {
    auto n = read_some(f, entry, reinterpret_cast<char*>(header) + have, sizeof header - have);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return corrupt("LZMA header is truncated");
    have += *n;
  }
  if (header[2] != 5 || header[3] != 0) return corrupt("LZMA properties are not 5 bytes");

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK)
    return corrupt("invalid LZMA properties");
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> opts(
      static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
  // The dictionary never needs to be larger than the output: this keeps a
  // header asking for a huge dictionary from claiming that much memory.
  opts->dict_size = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(4096, std::min<std::uint64_t>(opts->dict_size, entry.size)));
  opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  opts->ext_size_low = static_cast<std::uint32_t>(entry.size);
  opts->ext_size_high = static_cast<std::uint32_t>(entry.size >> 32);

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return corrupt("cannot start the LZMA decoder");
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&strm};

  std::string in(kReadChunk, '\0');
  std::string buf(kReadChunk, '\0');
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      auto n = read_some(f, entry, in.data(), in.size());
      if (!n) return std::unexpected(n.error());
      if (*n == 0) action = LZMA_FINISH;
      strm.next_in = reinterpret_cast<const uint8_t*>(in.data());
      strm.avail_in = *n;
    }
    std::size_t room = out.next_room();
    strm.next_out = reinterpret_cast<uint8_t*>(buf.data());
    strm.avail_out = room;
    lzma_ret rc = lzma_code(&strm, action);
    if (auto r = out.put({buf.data(), room - strm.avail_out}); !r) return r;
    if (rc == LZMA_STREAM_END) {
      // Compressed bytes past the declared size mean the header lied about it.
      if (strm.avail_in == 0 && action == LZMA_RUN) {
        auto n = read_some(f, entry, in.data(), in.size());
        if (!n) return std::unexpected(n.error());
        strm.avail_in = *n;
      }
      if (strm.avail_in != 0) return corrupt("LZMA data continues past the declared size");
      return {};
    }
    if (rc == LZMA_BUF_ERROR) return corrupt("LZMA data is truncated");
    if (rc == LZMA_MEM_ERROR) return corrupt("out of memory decoding LZMA data");
    if (rc != LZMA_OK) return corrupt("LZMA data is corrupt");
  }
}

std::expected<void, std::string> decode_zstd(zip_file_t* f, const ZipEntryInfo& entry,
                                             CheckedOutput& out) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return std::unexpected("cannot start the Zstandard decoder");
  // Frames asking for a window above 128 MiB are refused rather than served.
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);

  std::string in(kReadChunk, '\0');
  std::string buf(kReadChunk, '\0');
  std::size_t last = 0;  // 0 once a frame is complete
  for (;;) {
    auto n = read_some(f, entry, in.data(), in.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    ZSTD_inBuffer zin{in.data(), *n, 0};
    ZSTD_outBuffer zout{};
    do {
      zout = {buf.data(), out.next_room(), 0};
      last = ZSTD_decompressStream(dctx.get(), &zout, &zin);
      if (ZSTD_isError(last))
        return std::unexpected(fmt::format("entry {}: Zstandard data is corrupt ({})",
                                           in_quotes(entry.name), ZSTD_getErrorName(last)));
      if (auto r = out.put({buf.data(), zout.pos}); !r) return r;
    } while (zin.pos < zin.size || zout.pos == zout.size);
  }
  if (last != 0)
    return std::unexpected(fmt::format("entry {}: Zstandard data is truncated", in_quotes(entry.name)));
  return {};
}

}  // namespace

struct ZipReaderState {
  zip_t* archive = nullptr;
  ~ZipReaderState() {
    if (archive) zip_discard(archive);
  }
};

ZipReader::ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, std::string> zip_reader_open(const std::filesystem::path& path,
                                                      const ZipReaderLimits& limits) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a pipe from hanging the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected("not a regular file (symbolic link)");
    return std::unexpected(errno_text(errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("not a regular file");
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size > limits.max_file_size) {
    ::close(fd);
    return std::unexpected(
        fmt::format("the archive is {} bytes, over the limit of {} bytes", file_size, limits.max_file_size));
  }
  if (limits.max_entries != UINT64_MAX) {
    std::uint64_t declared = zip_declared_entries(fd, file_size);
    if (declared > limits.max_entries) {
      ::close(fd);
      return std::unexpected(fmt::format("the archive declares {} entries, over the limit of {}", declared,
                                         limits.max_entries));
    }
  }

  // The library's strict mode refuses sound archives of other archivers; our
  // own checks of the layout take its place.
  auto directory = read_zip_directory(fd, file_size);
  if (!directory) {
    ::close(fd);
    return std::unexpected(fmt::format("not a readable ZIP archive: {}", directory.error()));
  }
  int code = 0;
  zip_t* za = zip_fdopen(fd, 0, &code);
  if (za == nullptr) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = fmt::format("not a readable ZIP archive: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  ZipReader reader;
  reader.state = std::make_unique<ZipReaderState>();
  reader.state->archive = za;

  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count > 0 && static_cast<std::uint64_t>(count) > limits.max_entries)
    return std::unexpected(
        fmt::format("the archive holds {} entries, over the limit of {}", count, limits.max_entries));
  if (directory->size() != static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0)))
    return std::unexpected("not a readable ZIP archive: the archive library found other entries");
  std::unordered_set<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &zs) != 0)
      return std::unexpected(fmt::format("not a readable ZIP archive: {}", zip_strerror(za)));
    const zip_uint64_t need = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                              ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if ((zs.valid & need) != need)
      return std::unexpected("not a readable ZIP archive: incomplete central directory");
    ZipEntryInfo e;
    e.index = static_cast<std::uint64_t>(i);
    e.name = zs.name;
    e.size = zs.size;
    e.compressed_size = zs.comp_size;
    e.method = zs.comp_method;
    e.crc32 = zs.crc;
    e.is_dir = e.name.ends_with('/');
    e.encrypted = zs.encryption_method != ZIP_EM_NONE;
    // What we checked must be what the library reads.  (It reports the inner
    // method of an encrypted entry.)  Its "raw" name is the stored one with a
    // Unicode Path field applied (the stored bytes are gone by then), so the
    // names compared are the ones the callers see, before any CP437 reading.
    const ZipDirectoryEntry& checked = (*directory)[static_cast<std::size_t>(i)];
    const char* raw_name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw_name == nullptr || checked.name != raw_name || checked.size != e.size ||
        checked.compressed_size != e.compressed_size || checked.crc32 != e.crc32 ||
        (!e.encrypted && checked.method != e.method))
      return std::unexpected("not a readable ZIP archive: the archive library found other entries");
    e.unix_mode = zip_unix_mode(checked);
    // Two entries of one name would let different readers see different files.
    if (!names.insert(e.name).second)
      return std::unexpected(
          fmt::format("not a readable ZIP archive: two entries named {}", in_quotes(e.name)));
    reader.entries.push_back(std::move(e));
  }
  return reader;
}

std::optional<ZipEntryInfo> zip_reader_find(const ZipReader& reader, std::string_view name) {
  for (const ZipEntryInfo& e : reader.entries)
    if (e.name == name) return e;
  return std::nullopt;
}

namespace {

// The kind of an entry whose recorded Unix type is neither a regular file nor
// a folder: its bytes are no file's content (a link's are its target).  None
// for those two, and when no type is recorded.
std::optional<std::string> special_kind(std::uint32_t unix_mode) {
  switch (unix_mode & S_IFMT) {
    case 0:
    case S_IFREG:
    case S_IFDIR:
      return std::nullopt;
    case S_IFLNK:
      return "a symbolic link";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFIFO:
      return "a pipe";
    case S_IFSOCK:
      return "a socket";
    default:
      return fmt::format("of Unix file type {:o}", unix_mode & S_IFMT);
  }
}

// The checks made before anything is decoded (or any output file created).
std::expected<ZipEntryInfo, std::string> entry_to_read(const ZipReader& reader,
                                                       std::string_view name,
                                                       std::uint64_t max_size) {
  if (!reader.state || !reader.state->archive) return std::unexpected("the archive is closed");
  auto found = zip_reader_find(reader, name);
  if (!found) return std::unexpected(fmt::format("no entry named {}", in_quotes(name)));
  if (found->encrypted)
    return std::unexpected(fmt::format("entry {} is encrypted", in_quotes(found->name)));
  if (auto kind = special_kind(found->unix_mode))
    return std::unexpected(fmt::format("entry {} is {}, not a regular file", in_quotes(found->name), *kind));
  if (found->size > max_size)
    return std::unexpected(fmt::format("entry {} is {} bytes, over the limit of {} bytes",
                                       in_quotes(found->name), found->size, max_size));
  if (!zip_compression_method_supported(found->method, 0) && found->method != kZipLzma &&
      found->method != kZipZstd)
    return std::unexpected(fmt::format("entry {} uses compression method {}, which is not supported",
                                       in_quotes(found->name), found->method));
  return *found;
}

}  // namespace

std::expected<void, std::string> zip_reader_stream(ZipReader& reader, std::string_view name,
                                                   std::uint64_t max_size, const ZipSink& sink) {
  auto checked = entry_to_read(reader, name, max_size);
  if (!checked) return std::unexpected(checked.error());
  const ZipEntryInfo& entry = *checked;
  const bool library_decodes = zip_compression_method_supported(entry.method, 0) != 0;

  zip_file_t* raw = zip_fopen_index(reader.state->archive, entry.index,
                                    library_decodes ? 0 : ZIP_FL_COMPRESSED);
  if (raw == nullptr)
    return std::unexpected(fmt::format("cannot open entry {}: {}", in_quotes(entry.name),
                                       zip_strerror(reader.state->archive)));
  ZipFilePtr file(raw);

  CheckedOutput out(entry, sink);
  std::expected<void, std::string> decoded;
  if (library_decodes)
    decoded = copy_decoded(file.get(), entry, out);
  else if (entry.method == kZipLzma)
    decoded = decode_lzma(file.get(), entry, out);
  else
    decoded = decode_zstd(file.get(), entry, out);
  if (!decoded) return decoded;
  return out.finish();
}

std::expected<std::string, std::string> zip_reader_read(ZipReader& reader, std::string_view name,
                                                        std::uint64_t max_size) {
  std::string data;
  if (auto e = zip_reader_find(reader, name); e && e->size <= max_size)
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e->size, 16u << 20)));
  auto r = zip_reader_stream(reader, name, max_size,
                             [&](std::string_view piece) -> std::expected<void, std::string> {
                               data.append(piece);
                               return {};
                             });
  if (!r) return std::unexpected(r.error());
  return data;
}

std::expected<std::uint64_t, std::string> zip_reader_extract(ZipReader& reader,
                                                             std::string_view name,
                                                             const std::filesystem::path& dest,
                                                             std::uint64_t max_size) {
  // Refuse before creating anything when the entry cannot be read at all.
  if (auto checked = entry_to_read(reader, name, max_size); !checked)
    return std::unexpected(checked.error());

  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0)
    return std::unexpected(fmt::format("cannot create {}: {}", dest.string(), errno_text(errno)));
  std::uint64_t written = 0;
  auto r = zip_reader_stream(reader, name, max_size,
                             [&](std::string_view piece) -> std::expected<void, std::string> {
                               const char* p = piece.data();
                               std::size_t left = piece.size();
                               while (left > 0) {
                                 ssize_t w = ::write(fd, p, left);
                                 if (w < 0) {
                                   if (errno == EINTR) continue;
                                   return std::unexpected(fmt::format(
                                       "writing {} failed: {}", dest.string(), errno_text(errno)));
                                 }
                                 p += w;
                                 left -= static_cast<std::size_t>(w);
                               }
                               written += piece.size();
                               return {};
                             });
  if (r && ::fsync(fd) != 0)
    r = std::unexpected(fmt::format("writing {} failed: {}", dest.string(), errno_text(errno)));
  if (::close(fd) != 0 && r)
    r = std::unexpected(fmt::format("writing {} failed: {}", dest.string(), errno_text(errno)));
  if (!r) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    return std::unexpected(r.error());
  }
  return written;
}

}  // namespace mirelo
