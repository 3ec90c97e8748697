// Signatures of update packages in the minisign form: Ed25519, over the bytes
// themselves ("Ed") or over their BLAKE2b-512 digest ("ED"), plus a second
// signature that binds the signer's trusted comment to the first.
//
// Public-key file:  "untrusted comment: ..." line, then Base64 of
//                   "Ed" | key id (8 bytes) | public key (32 bytes).
// Signature file:   "untrusted comment: ..." line, Base64 of
//                   algorithm (2 bytes) | key id (8 bytes) | signature (64 bytes),
//                   "trusted comment: <text>" line, Base64 of the signature of
//                   (signature (64 bytes) | <text>).
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace mirelo {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// `file_base64` is Base64 of a whole public-key file, as the build setting holds it.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_base64);

// True only when `signature_base64` (Base64 of a whole signature file) is well
// formed, names the key's id, signs `data` with that key, and its trusted
// comment carries a valid signature too.
bool minisign_verify(const MinisignKey& key, std::string_view signature_base64, std::string_view data);

}  // namespace mirelo
