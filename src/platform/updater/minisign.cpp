/*
 * Reads a minisign public key and checks a signature file against it, both given as Base64 of the
 * whole text file. parse_minisign_key produces the key that minisign_verify needs. Verification
 * must pass two Ed25519 checks: one over the data or its digest, and one over the first signature
 * joined with the trusted comment.
 */
#include "platform/updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/encoding.h"

namespace mirelo {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them. "a\nb" and "a\nb\n" both
  // give two lines, while an extra blank line counts as a third.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

bool ed25519_verify(const std::array<unsigned char, 32>& public_key, std::string_view signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing. OpenSSL may report errors with values
  // other than 0, so only 1 counts as success.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view file_base64) {
  auto file = base64_decode(file_base64);
  if (!file) return std::unexpected("public key is not Base64: " + file.error());
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("public key file needs a comment line and a key line"));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself, hence the
  // offsets 2 and 10 below.
  auto key = decode_exact(lines[1], 42);
  if (!key || !key->starts_with("Ed")) return std::unexpected(std::string("public key line is not an Ed25519 key"));
  MinisignKey out;
  std::copy_n(key->data() + 2, 8, out.key_id.data());
  std::copy_n(key->data() + 10, 32, out.public_key.data());
  return out;
}

bool minisign_verify(const MinisignKey& key, std::string_view signature_base64, std::string_view data) {
  auto file = base64_decode(signature_base64);
  if (!file) return false;
  auto lines = split_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return false;
  // Here 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto sig = decode_exact(lines[1], 74);
  auto global = decode_exact(lines[3], 64);
  if (!sig || !global) return false;

  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  std::string_view key_id = std::string_view(*sig).substr(2, 8);
  std::string_view signature = std::string_view(*sig).substr(10, 64);
  // char may be signed, so byte 0xF0 could read as -16 on one side and 240 on the other without
  // the cast.
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin(), key.key_id.end(),
                  [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
    return false;

  bool signed_ok = false;
  // "Ed" signs the data itself and "ED" its 64-byte BLAKE2b digest. Any other value leaves
  // signed_ok false.
  if (algorithm == "Ed") {
    signed_ok = ed25519_verify(key.public_key, signature, data);
  } else if (algorithm == "ED") {
    auto digest = blake2b512(data);
    signed_ok = digest && ed25519_verify(key.public_key, signature, *digest);
  }
  if (!signed_ok) return false;

  // The trusted comment is signed together with the signature it travels with.
  std::string bound(signature);
  // Only the text after the prefix is signed: "trusted comment: v1" adds two bytes to the 64 of
  // the signature. The first comment line is covered by neither check.
  bound += lines[2].substr(kTrusted.size());
  return ed25519_verify(key.public_key, *global, bound);
}

}  // namespace mirelo
