// Hashes: SHA-256 for content digests, and the two cheap 64-bit mixers behind the
// reproducible choices (splitmix64, SipHash-1-3 with an all-zero key).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirelo {

std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits

// The splitmix64 increment ("gamma").
inline constexpr uint64_t kSplitmix64Gamma = 0x9e3779b97f4a7c15ULL;

// The splitmix64 output function (finaliser) applied to x as it is.
uint64_t splitmix64_mix(uint64_t x);

// One splitmix64 step from state x: mix(x + gamma).  splitmix64(0) is the first
// output of a generator seeded with 0.  The i-th output (from 1) of a generator
// seeded with s is splitmix64_mix(s + i * gamma).
uint64_t splitmix64(uint64_t x);

// SipHash-1-3 with the 128-bit key all zero.
uint64_t siphash13(std::string_view bytes);

// SipHash with any key and round counts: (2, 4) is SipHash-2-4, (1, 3) SipHash-1-3.
// k0 and k1 are the key's two halves read as little-endian 64-bit words.
uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

// The byte string fed to the reproducible hashes when several values are hashed
// together: integers in little-endian order, each text as its UTF-8 bytes followed
// by one 0xFF byte (a byte that UTF-8 never contains, so ("ab", "c") and ("a", "bc")
// differ).  Values are appended in call order:
//   siphash13(HashInput{}.u64(seed).text(oc_id).bytes)
struct HashInput {
  std::string bytes;

  HashInput& u64(uint64_t v);
  HashInput& u32(uint32_t v);
  HashInput& text(std::string_view utf8);
};

}  // namespace mirelo
