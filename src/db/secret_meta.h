// The stored form of secret settings: "" for an empty value, "dpapi:" followed by
// standard padded Base64 of a sealed blob (platform/secret_store), or, for rows
// written before encryption existed, the plain text itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirelo {

inline constexpr std::string_view kSecretPrefix = "dpapi:";

// The error text callers show when a secret could not be sealed.
extern const char* const kSecretEncryptFailedText;

// Plain value → stored form.  The empty string stays empty.  Fails closed: when the
// value cannot be sealed nothing usable is returned, the failure is logged without
// the value, and the caller must not store anything.
std::expected<std::string, std::string> encrypt_secret(std::string_view plain);

struct DecryptedSecret {
  std::string plain;
  bool was_plain = false;  // a legacy plain row that the caller should re-encrypt
};

// Stored form → plain value.  Never fails: a value with the prefix that does not
// open (bad Base64, another machine or user, damaged, not UTF-8) reads as "" and
// is logged; the stored text must then be left as it is.
DecryptedSecret decrypt_secret(std::string_view stored);

}  // namespace mirelo
