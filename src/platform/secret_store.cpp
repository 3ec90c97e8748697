/*
 * Seals and opens short byte strings with a key that is derived anew on each call and never
 * stored. Both directions go through working_key, which reads the key file and mixes it with the
 * machine id by HKDF-SHA256. Only sealing may create a missing key file; opening reports it as an
 * error. A blob is laid out as version byte, nonce, ciphertext and tag, and both functions depend
 * on the same sizes and context strings.
 */
#include "platform/secret_store.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "platform/paths.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyFileName = "secret.key";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// First byte of every blob, so the format can change without guessing.
constexpr unsigned char kBlobVersion = 1;
// Authenticated with every blob but not stored in it, so both directions must pass the same bytes.
// Changing the text makes existing blobs fail the tag check.
constexpr std::string_view kAad = "mirelo secret v1";
// An input to the key derivation: another text gives another working key, and blobs sealed before
// no longer open.
constexpr std::string_view kKdfInfo = "mirelo secret_store aes-256-gcm v1";
// Used as the salt when the machine has no id; the key then binds to the user only.
constexpr std::string_view kNoMachineSalt = "mirelo secret_store: no machine id";

// Guards g_machine_id_files only; the lock is held to copy or replace the list, not while the
// files are read.
std::mutex g_machine_mutex;
std::optional<std::vector<fs::path>> g_machine_id_files;
std::atomic<bool> g_no_machine_logged{false};

// Wipes key material when it goes out of scope.
struct Wiped {
  std::string bytes;
  explicit Wiped(std::string b) : bytes(std::move(b)) {}
  Wiped(Wiped&&) = default;
  Wiped& operator=(Wiped&&) = delete;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};


// Returns the first non-empty first line among the candidate files, without trailing spaces and
// carriage returns. The result is the HKDF salt, so a change in the trimming or in the file order
// can change the working key and lock out existing blobs.
std::string machine_id() {
  std::vector<fs::path> files;
  {
    std::lock_guard lock(g_machine_mutex);
    files = g_machine_id_files.value_or(std::vector<fs::path>{"/etc/machine-id", "/var/lib/dbus/machine-id"});
  }
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id)) {
      while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  // exchange returns the old value, so the message is logged once per process even when several
  // threads get here together.
  if (!g_no_machine_logged.exchange(true)) {
    log_error("secret_store", "未找到 machine-id，密钥只绑定当前用户，不绑定本机");
  }
  return std::string(kNoMachineSalt);
}

// kMissing is the one fault that lets load_key create a key. Any other fault leaves the existing
// file alone, since replacing it would make the blobs sealed under it impossible to open.
enum class KeyFault { kMissing, kOther };
struct KeyError {
  KeyFault fault;
  std::string text;
};

std::expected<Wiped, KeyError> read_key_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; that ends as
  // kOther, not kMissing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::unexpected(KeyError{KeyFault::kMissing, fmt::format("密钥文件不存在: {}", path.string())});
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("无法读取密钥文件 {}: {}", path.string(), errno_text(err))});
  }
  // Closes the descriptor on every return below. It points at the local fd, so fd must stay
  // declared before it and unchanged.
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  // The checks look at the open descriptor rather than the path, so they apply to the very file
  // that is read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("无法读取密钥文件 {}: {}", path.string(), errno_text(errno))});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("密钥文件不是普通文件: {}", path.string())});
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("密钥文件不属于当前用户: {}", path.string())});
  }
  // A key that others can read (or replace) protects nothing; refuse it rather than use it.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("密钥文件权限过宽（组或其他用户可访问），拒绝使用: {}", path.string())});
  }
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    return std::unexpected(KeyError{KeyFault::kOther, fmt::format("密钥文件长度不对: {}", path.string())});
  }
  Wiped key{std::string(kKeySize, '\0')};
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd, key.bytes.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it was shortened after the size check.
    if (n <= 0) {
      return std::unexpected(KeyError{KeyFault::kOther, fmt::format("无法读取密钥文件 {}", path.string())});
    }
    got += static_cast<size_t>(n);
  }
  return key;
}

// Writes the key under a unique temporary name, then links it to its final name:
// link() fails when the name exists, so two processes racing here end with one
// key, and no reader ever sees a half-written file.
std::expected<void, std::string> create_key_file(const fs::path& path) {
  // Folders made here are private to the user, like the key itself.
  fs::path prefix;
  // config_dir only computes a path, so the folders may not exist yet. Each prefix is tried from
  // the root down, and EEXIST just moves on to the next one.
  for (const auto& part : path.parent_path()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("无法创建密钥目录 {}: {}", prefix.string(), errno_text(errno)));
    }
  }
  fs::path temp = path;
  temp += ".tmp-" + hex_encode(random_bytes(8));
  // Mode 0600 leaves no group or other bits, which read_key_file would refuse. O_EXCL makes a
  // clash on the random name an error instead of a write into another file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("无法创建密钥文件 {}: {}", path.string(), errno_text(errno)));
  Wiped key{random_bytes(kKeySize)};
  size_t done = 0;
  bool ok = true;
  while (done < key.bytes.size()) {
    ssize_t n = ::write(fd, key.bytes.data() + done, key.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Kept now because the close and unlink below may overwrite errno.
  int err = ok ? 0 : errno;
  // The contents are flushed before the final name appears, so a crash should not leave that name
  // on an incomplete key.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  ::close(fd);
  // EEXIST counts as success: another process has put its key in place first, and this one is
  // dropped with the temporary name.
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
    err = errno;
  }
  ::unlink(temp.c_str());
  if (!ok) return std::unexpected(fmt::format("无法创建密钥文件 {}: {}", path.string(), errno_text(err)));
  return {};
}

// Reads the key file and, if it is missing and `create` is set, makes one and reads again.
std::expected<Wiped, std::string> load_key(bool create) {
  auto path = secret_key_path();
  if (!path) return std::unexpected(path.error());
  auto key = read_key_file(*path);
  if (key) return std::move(*key);
  if (key.error().fault != KeyFault::kMissing || !create) return std::unexpected(key.error().text);
  if (auto made = create_key_file(*path); !made) return std::unexpected(made.error());
  // Read back rather than taken from create_key_file, because the key on disk may be the one
  // another process linked first. The new file also passes the same checks as an old one.
  auto again = read_key_file(*path);
  if (!again) return std::unexpected(again.error().text);
  return std::move(*again);
}

// Derives the 32-byte AES key from the file's key as input and the machine id as salt. The same
// two inputs always give the same result, which is why nothing but the key file has to be kept.
std::expected<Wiped, std::string> working_key(bool create) {
  auto file_key = load_key(create);
  if (!file_key) return std::unexpected(file_key.error());
  std::string salt = machine_id();
  Wiped out{std::string(kKeySize, '\0')};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return std::unexpected(std::string("HKDF 不可用"));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, file_key->bytes.data(), file_key->bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKdfInfo.data()), kKdfInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  int rc = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.bytes.data()), out.bytes.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) return std::unexpected(std::string("HKDF 派生失败"));
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::expected<fs::path, std::string> secret_key_path() {
  auto dir = config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / kKeyFileName;
}

// Takes effect at the next seal or open, since the machine id is not cached.
void set_machine_id_files_for_test(std::optional<std::vector<fs::path>> files) {
  std::lock_guard lock(g_machine_mutex);
  g_machine_id_files = std::move(files);
}

std::expected<std::string, std::string> protect_secret(std::string_view plain) {
  auto key = working_key(/*create=*/true);
  if (!key) return std::unexpected(key.error());
  // A fresh nonce for every call: GCM loses its protection when a nonce repeats under one key, and
  // the working key stays the same between calls.
  std::string nonce = random_bytes(kNonceSize);
  std::string blob;
  blob.reserve(1 + kNonceSize + plain.size() + kTagSize);
  blob.push_back(static_cast<char>(kBlobVersion));
  blob += nonce;
  // The ciphertext starts at offset 13, after the version byte and nonce. GCM adds no padding, so
  // 5 plain bytes give a blob of 1 + 12 + 5 + 16 = 34.
  size_t body = blob.size();
  blob.resize(body + plain.size() + kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: cipher, then nonce length, then key and nonce, then the associated data
  // (null output), then the text. The tag can be read only after the final step.
  bool ok = ctx != nullptr &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->bytes), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kAad), static_cast<int>(kAad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes(blob) + body, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
            static_cast<size_t>(len) == plain.size() &&
            EVP_EncryptFinal_ex(ctx.get(), bytes(blob) + body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(blob) + body + plain.size()) == 1;
  if (!ok) return std::unexpected(std::string("AES-GCM 加密失败"));
  return blob;
}

std::expected<std::string, std::string> unprotect_secret(std::string_view blob) {
  // The shortest valid blob is 29 bytes, an empty secret. The check also keeps the length
  // subtraction below from wrapping around.
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion) {
    return std::unexpected(std::string("密文格式无效"));
  }
  // A newly made key could not open an existing blob, so a missing key file is an error here.
  auto key = working_key(/*create=*/false);
  if (!key) return std::unexpected(key.error());
  std::string_view nonce = blob.substr(1, kNonceSize);
  std::string_view sealed = blob.substr(1 + kNonceSize, blob.size() - 1 - kNonceSize - kTagSize);
  // Copied because the call that sets the tag takes a non-const pointer.
  std::string tag(blob.substr(blob.size() - kTagSize));
  std::string plain(sealed.size(), '\0');

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx != nullptr &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->bytes), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kAad), static_cast<int>(kAad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(sealed), static_cast<int>(sealed.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  // The tag check happens in the final step: a changed byte, another key or
  // another machine all end here.
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) {
    // The text was decrypted before the tag was checked, so on failure it is wiped and not handed
    // out.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(std::string("密文校验失败"));
  }
  return plain;
}

}  // namespace mirelo
