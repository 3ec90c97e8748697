/*
 * Seals secret settings for storage and opens them again, using the prefix to tell sealed text
 * from plain rows.
 */
#include "db/secret_meta.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/secret_store.h"

namespace mirelo {

const char* const kSecretEncryptFailedText = "密钥加密失败，未保存";

std::expected<std::string, std::string> encrypt_secret(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto blob = protect_secret(plain);
  if (!blob) {
    // The reason names files and steps, never the value.
    log_error("secret_store", "{}: {}", kSecretEncryptFailedText, blob.error());
    return std::unexpected(std::string(kSecretEncryptFailedText));
  }
  return std::string(kSecretPrefix) + base64_encode(*blob);
}

DecryptedSecret decrypt_secret(std::string_view stored) {
  if (stored.empty()) return {};
  if (!stored.starts_with(kSecretPrefix)) return {std::string(stored), true};
  auto blob = base64_decode(stored.substr(kSecretPrefix.size()));
  // Starts as an error so that failed Base64 and a failed unsealing end in the same branch below.
  std::expected<std::string, std::string> plain = std::unexpected(std::string());
  if (blob) plain = unprotect_secret(*blob);
  if (!plain || !is_valid_utf8(*plain)) {
    log_error("secret_store", "密文解密失败（可能已损坏，或密文来自其它机器/账户），本次按空值处理，不覆写原密文");
    // was_plain stays false here, so the caller gets no signal to re-encrypt and write over the
    // stored text.
    return {};
  }
  return {std::move(*plain), false};
}

}  // namespace mirelo
