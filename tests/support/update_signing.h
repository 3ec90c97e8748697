// Update-package signing for tests and benchmarks: an Ed25519 key pair made
// with OpenSSL at run time (no private key is ever committed), its public-key
// file in the Base64 form the updater's settings hold, and signature files
// ("Ed" over the bytes, "ED" over their BLAKE2b-512) in the Base64 form an
// update manifest carries.  Header-only so the benchmarks can use it too.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/encoding.h"

namespace mirelo::test {

class UpdateSigner {
 public:
  explicit UpdateSigner(std::string_view key_id = "\x11\x22\x33\x44\x55\x66\x77\x88")
      : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free), key_id_(key_id) {
    if (!key_ || key_id_.size() != 8) throw std::runtime_error("cannot make an Ed25519 key");
  }

  // Base64 of the public-key file: a comment line, then the key line.
  std::string public_key_file() const { return public_key_file_with_id(key_id_); }

  // The same key under another key id.
  std::string public_key_file_with_id(std::string_view key_id) const {
    std::array<unsigned char, 32> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size) != 1) throw std::runtime_error("raw key");
    std::string line = "Ed" + std::string(key_id) + std::string(reinterpret_cast<const char*>(raw.data()), size);
    return base64_encode("untrusted comment: minisign public key " + hex_encode(key_id) + "\n" +
                         base64_encode(line) + "\n");
  }

  // Base64 of a signature file for `data`; `algorithm` is "ED" or "Ed".
  std::string sign(std::string_view data, std::string_view algorithm = "ED",
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:mirelo-update.bin") const {
    std::string message = algorithm == "ED" ? blake2b512(data) : std::string(data);
    std::string signature = raw_sign(message);
    std::string global = raw_sign(signature + std::string(trusted_comment));
    return base64_encode("untrusted comment: signature from minisign secret key\n" +
                         base64_encode(std::string(algorithm) + key_id_ + signature) + "\n" + "trusted comment: " +
                         std::string(trusted_comment) + "\n" + base64_encode(global) + "\n");
  }

  static std::string blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1)
      throw std::runtime_error("BLAKE2b-512");
    return std::string(reinterpret_cast<const char*>(digest), size);
  }

 private:
  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      throw std::runtime_error("Ed25519 signing");
    return std::string(reinterpret_cast<const char*>(sig), size);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string key_id_;
};

}  // namespace mirelo::test
