/*
 * Brings a chosen VRM model into the application's own folder and points the active OC at the
 * copy. The path is resolved and its extension checked first; then the file is opened once, and
 * the size check and the copy both use that descriptor. The copy is written under a temporary name
 * and renamed when complete. The database is changed only after that, so the path it stores is
 * that of a finished file, and the new configuration is broadcast last.
 */
#include "commands/pet/vrm_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <system_error>

#include "app/context.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "commands/pet/pet_config.h"
#include "db/meta.h"
#include "platform/asset_scope.h"
#include "platform/paths.h"

namespace mirelo {

namespace {

#include "commands/pet/pet_texts.inc"

// Counted in code points, not bytes: 40 three-byte characters make 120 bytes of file name.
constexpr std::size_t kMaxStemChars = 40;

// Only the capitals of `a` are folded, so `b` must be given in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}


// Copies everything from `in` to a new temporary file "{name}.part" in the
// folder `dir`, then renames it to `name`; a failure removes the temporary file.
std::expected<void, std::string> copy_to(int in, int dir, const std::string& name) {
  const std::string temp = name + ".part";
  // O_EXCL makes the open fail if the temporary name is already taken, even by a link, so an
  // existing file is not overwritten.
  UniqueFd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(errno_text(errno));
  // The error number comes in as an argument, so it is saved before the close and unlink here can
  // change errno.
  auto fail = [&](int e) {
    out.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(errno_text(e));
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is offered again until all
    // of it is out.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      off += w;
    }
  }
  // Flushed before the rename, so that a crash does not leave the final name on content that never
  // reached the disk.
  if (::fsync(out.get()) != 0) return fail(errno);
  out.reset();
  if (int e = publish_rename(dir, temp, dir, name)) return fail(e);
  return {};
}

}  // namespace

// Unwanted characters are dropped, not replaced: "My Model (1)" becomes "MyModel1". Dots and
// slashes go too, so the result cannot add a folder to the path.
std::string sanitize_vrm_stem(std::string_view stem) {
  if (!is_valid_utf8(stem)) return "model";
  std::string out;
  std::size_t taken = 0;
  int32_t i = 0, n = static_cast<int32_t>(stem.size());
  while (i < n && taken < kMaxStemChars) {
    int32_t start = i;
    UChar32 c = 0;
    // Moves i past the whole character, so start to i spans its bytes. Dropped characters do not
    // count towards the limit.
    U8_NEXT(reinterpret_cast<const uint8_t*>(stem.data()), i, n, c);
    int8_t type = u_charType(c);
    bool keep = c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!keep) continue;
    out.append(stem.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++taken;
  }
  return out.empty() ? "model" : out;
}

std::expected<std::string, std::string> import_vrm_model(AppContext& ctx, const std::filesystem::path& db,
                                                         const std::string& source_path) {
  std::error_code ec;
  std::filesystem::path source = std::filesystem::canonical(source_path, ec);
  if (ec) return std::unexpected(fmt::format(kBadPath, ec.message()));
  if (!std::filesystem::is_regular_file(source, ec)) return std::unexpected(std::string(kNotAFile));
  std::string ext = source.extension().string();
  // Four characters are the dot and three letters, so "Model.VRM" passes.
  if (ext.size() != 4 || !ascii_iequals(std::string_view(ext).substr(1), "vrm"))
    return std::unexpected(std::string(kOnlyVrm));

  // Type and size are checked on the descriptor the copy reads from.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st{};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return std::unexpected(fmt::format(kStatFailed, errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Exactly 200 MiB still passes. The figure for the message is rounded down, so one byte more is
  // given as 200.
  if (size > kMaxVrmBytes) return std::unexpected(fmt::format(kTooLarge, size / (1024 * 1024)));
  if (size == 0) return std::unexpected(std::string(kEmptyFile));

  auto data_dir = app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  // A linked folder is refused as a failed copy: it would lead outside.
  auto folder = open_data_folder(*data_dir, "vrm", true);
  if (!folder && folder.error().linked()) return std::unexpected(fmt::format(kCopyFailed, folder.error().text));
  if (!folder) return std::unexpected(fmt::format(kMkdirFailed, folder.error().text));

  TimePoint t = now();
  // The remainder is the milliseconds within the second, padded below to three digits, so 7
  // becomes 007. The piece of a fresh UUID helps to tell apart imports made in the same
  // millisecond.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::string name = fmt::format("{}_{}_{:03}_{}.vrm", sanitize_vrm_stem(source.stem().string()),
                                 format_local(t, kStampFmt), millis, new_uuid_v4().substr(0, 4));
  const std::filesystem::path target = *data_dir / "vrm" / name;
  if (auto copied = copy_to(in.get(), folder->get(), name); !copied)
    return std::unexpected(fmt::format(kCopyFailed, copied.error()));

  // Looked up after the copy, so the model goes to the OC that is active by then.
  std::string oc_id = get_active_oc_id(db);
  std::string stored = target.string();
  if (auto r = set_meta(db, oc_meta_key(oc_id, "vrm_model_path"), stored); !r) return std::unexpected(r.error());
  broadcast_pet_config(ctx.shell, db, oc_id);
  log_info("import_vrm", kImportedLine, name, size / 1024);
  return stored;
}

}  // namespace mirelo
