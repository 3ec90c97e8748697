/*
 * Pins SHA-256, SplitMix64, SipHash and the HashInput byte builder to known values, so that a
 * change in their output for these inputs shows up. Expected values come from published tables or
 * independent implementations. HashInput is checked in two stages: the bytes it lays out, then the
 * siphash13 value of those bytes. The tests share no state.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/encoding.h"

namespace mirelo {
namespace {

using namespace std::string_literals;

// Byte i holds the low eight bits of i, so n = 3 gives 00 01 02 and lengths above 256 would start
// again at 00.
std::string counting_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(Sha256, MatchesPublishedVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The lengths are chosen around SHA-256's 64-byte blocks. The third input has 56 bytes, and
  // padding adds at least 9 more, so 65 bytes spill into a second block. The million bytes run
  // through many blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The message shows only the first 16 characters, which keeps the million-byte case readable.
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.substr(0, 16);
    auto raw = sha256(c.input);
    // The raw digest and the hex form must agree, so both are held to the same expected text.
    EXPECT_EQ(hex_encode(std::string(reinterpret_cast<const char*>(raw.data()), raw.size())), c.hex);
  }
}

TEST(Sha256, HashesEmbeddedNulBytes) {
  // A digest of a NUL-containing input must cover all of it, not stop at the NUL.
  EXPECT_NE(sha256_hex("a\0b"s), sha256_hex("a"));
}

TEST(Splitmix64, MatchesTheReferenceGenerator) {
  // Outputs of the reference generator seeded with 0 and with 1234567.
  uint64_t state = 0;
  const uint64_t from_zero[] = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL};
  // splitmix64 returns the next output but leaves `state` alone; the caller adds the gamma after
  // each call. If the function moved the state itself, it would advance twice and the second value
  // would not match.
  for (uint64_t want : from_zero) {
    EXPECT_EQ(splitmix64(state), want);
    state += kSplitmix64Gamma;
  }
  state = 1234567;
  const uint64_t from_1234567[] = {0x599ed017fb08fc85ULL, 0x2c73f08458540fa5ULL,
                                   0x883ebce5a3f27c77ULL};
  for (uint64_t want : from_1234567) {
    EXPECT_EQ(splitmix64(state), want);
    state += kSplitmix64Gamma;
  }
}

TEST(Splitmix64, MixIsTheOutputFunctionOfTheStep) {
  // Zero stays zero through the shifts, xors and multiplications. A generator started at 0 still
  // works because the gamma is added before mixing.
  EXPECT_EQ(splitmix64_mix(0), 0u);
  // The same number as the first output for seed 0 in the test above, since that step mixes 0 +
  // gamma.
  EXPECT_EQ(splitmix64_mix(kSplitmix64Gamma), 0xe220a8397b1dcdafULL);
  // The i-th output of a generator seeded with s is mix(s + i * gamma), wrapping.
  const uint64_t seed = 0xfffffffffffffff0ULL;
  // The seed is 16 below 2^64, so the first added gamma already wraps. Unsigned arithmetic makes
  // the running sum and the direct product agree all the same.
  uint64_t state = seed;
  for (uint64_t i = 1; i <= 5; ++i) {
    // Taken before the state moves, so at i = 1 the state is still the seed and the output belongs
    // to seed + 1 * gamma.
    uint64_t step = splitmix64(state);
    state += kSplitmix64Gamma;
    EXPECT_EQ(step, splitmix64_mix(seed + i * kSplitmix64Gamma)) << i;
  }
}

// The published SipHash-2-4 table: key 00 01 .. 0f, input 00 01 .. (len-1).
const uint64_t kSipHash24Vectors[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

TEST(SipHash, TwoFourReproducesThePublishedTable) {
  // The key bytes 00 to 07 and 08 to 0f read as little-endian words, so byte 00 is the lowest byte
  // of k0 and byte 08 the lowest of k1.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The length doubles as the table index. Running from 0 to 63 covers each possible remainder
  // after the 8-byte blocks, from no block up to seven.
  for (size_t len = 0; len < 64; ++len)
    EXPECT_EQ(siphash(counting_bytes(len), k0, k1, 2, 4), kSipHash24Vectors[len]) << len;
}

// SipHash-1-3 with the zero key, cross-checked against an independent
// implementation.  Lengths around the 8-byte block edges matter most.
TEST(SipHash, OneThreeZeroKeyMatchesIndependentValues) {
  struct Case {
    std::string input;
    uint64_t want;
  };
  // The lengths 7, 8, 9 and 15, 16, 17 fall just below, on and just above a block edge, where the
  // handling of the tail changes.
  const Case cases[] = {
      {counting_bytes(1), 0x68a914128e01e473ULL},  {counting_bytes(2), 0x010bac45c41e3669ULL},
      {counting_bytes(3), 0x4d4c9a4a8ef6e0adULL},  {counting_bytes(7), 0x2f098ab0c751325aULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},  {counting_bytes(9), 0x75927f9d95124362ULL},
      {counting_bytes(15), 0xf30eb725bb91c9eaULL}, {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {counting_bytes(17), 0x4883c49a2c009c1dULL}, {counting_bytes(63), 0x385d3e39e5f37359ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(c.input), c.want) << hex_encode(c.input);
    // The general function with both key words 0 and 1 and 3 rounds must give what siphash13
    // gives, so the short form cannot drift from it.
    EXPECT_EQ(siphash(c.input, 0, 0, 1, 3), c.want) << hex_encode(c.input);
  }
  // The zero key is not a no-op: a keyed hash of the same bytes differs.
  EXPECT_NE(siphash("abc", 1, 0, 1, 3), siphash13("abc"));
}

TEST(HashInput, LaysOutIntegersLittleEndianAndTerminatesTexts) {
  EXPECT_EQ(HashInput{}.u64(0x0123456789abcdefULL).bytes, "\xef\xcd\xab\x89\x67\x45\x23\x01"s);
  EXPECT_EQ(HashInput{}.u32(0x01020304u).bytes, "\x04\x03\x02\x01"s);
  EXPECT_EQ(HashInput{}.u32(0).bytes, "\0\0\0\0"s);
  // Even an empty text adds its end byte 0xff. That byte does not occur in valid UTF-8, so it
  // cannot be confused with the content of such a text.
  EXPECT_EQ(HashInput{}.text("").bytes, "\xff"s);
  EXPECT_EQ(HashInput{}.text("小雪").bytes, "\xe5\xb0\x8f\xe9\x9b\xaa\xff"s);
  // Terminated texts keep ("ab", "c") apart from ("a", "bc").
  EXPECT_NE(HashInput{}.text("ab").text("c").bytes, HashInput{}.text("a").text("bc").bytes);
}

TEST(HashInput, HashesTheUsualCombinations) {
  // Values cross-checked against an independent SipHash-1-3 over the same bytes.
  struct Case {
    HashInput input;
    std::string bytes_hex;
    uint64_t want;
  };
  // In the third case 20240501 is 0x0134d875 and is laid out as 75 d8 34 01, followed by 3600 as
  // 10 0e 00 00 and 500 as f4 01 00 00. Integers get no end byte because their width is fixed.
  const Case cases[] = {
      {HashInput{}.u64(0x0123456789abcdefULL).text("oc_1"), "efcdab89674523016f635f31ff",
       0x386167853f7fb432ULL},
      {HashInput{}.text("2024-05-01").text("g-1").u64(7),
       "323032342d30352d3031ff672d31ff0700000000000000", 0x6475f14fcc3f5c8aULL},
      {HashInput{}.u32(20240501).u32(3600).u32(500), "75d83401100e0000f4010000",
       0xe42259d105105e70ULL},
      {HashInput{}.text("小雪"), "e5b08fe99baaff", 0xc5fd2b2ae6af738dULL},
  };
  for (const auto& c : cases) {
    // Checking the bytes before the hash tells a changed layout apart from a changed hash
    // function.
    EXPECT_EQ(hex_encode(c.input.bytes), c.bytes_hex);
    EXPECT_EQ(siphash13(c.input.bytes), c.want) << c.bytes_hex;
  }
}

}  // namespace
}  // namespace mirelo
