#include "base/hash.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/encoding.h"
#include "base/log.h"

namespace mirelo {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  // Fetched once: the implicit fetch of EVP_sha256() costs more than hashing a
  // short text, and the content policy hashes every character of a reply.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = fetched != nullptr ? fetched : EVP_sha256();
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1 ||
      len != out.size()) {
    // No digest means the crypto library itself is broken; carrying on with a
    // wrong value would silently corrupt whatever relies on it.
    log_error("hash", "SHA-256 failed");
    std::abort();
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

uint64_t splitmix64_mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t splitmix64(uint64_t x) { return splitmix64_mix(x + kSplitmix64Gamma); }

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  auto compress = [&](uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) s.round();
    s.v0 ^= m;
  };

  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) compress(load_le64(p + i));

  // Last block: the remaining bytes, little-endian, with the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint64_t>(p[i + k]) << (8 * k);
  compress(last);

  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 0, 0, 1, 3); }

HashInput& HashInput::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xff);
  return *this;
}

HashInput& HashInput::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xff);
  return *this;
}

HashInput& HashInput::text(std::string_view utf8) {
  bytes += utf8;
  bytes += '\xff';
  return *this;
}

}  // namespace mirelo
