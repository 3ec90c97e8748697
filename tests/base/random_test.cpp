/*
 * Covers random bytes, the making of version 4 UUIDs and the parsing of UUID text. A failing
 * generator must end the process, so random_bytes has no error result for callers to check. New
 * ids must already be in the form parse_uuid returns, lower-case with hyphens, which lets ids be
 * compared as plain strings once parsed.
 */
#include "base/random.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <set>
#include <string>

namespace mirelo {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(RandomBytes, GivesTheAskedLengthAndFreshBytes) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(1).size(), 1u);
  auto a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest 32-byte draws match with a chance of 1 in 2^256, so this does not fail by bad luck.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// OpenSSL's generator callbacks report success as 1, so 0 here means that no bytes were produced.
int failing_bytes(unsigned char*, int) { return 0; }
int failing_status() { return 0; }

// Runs in the death-test child only: swaps in a generator that always fails.
void draw_with_failing_generator() {
  // failing_bytes fills both the ordinary and the pseudo-random slot, so either route into the
  // generator fails. The table is static because OpenSSL keeps the pointer and does not copy the
  // table.
  static RAND_METHOD failing{nullptr, failing_bytes, nullptr, nullptr, failing_bytes,
                             failing_status};
  // This replaces the generator for the whole process, so it must come before the draw and must
  // not run in the parent.
  RAND_set_rand_method(&failing);
  random_bytes(16);
}

TEST(RandomBytesDeathTest, AbortsWhenTheGeneratorFails) {
  // In this style the child starts the test binary afresh and runs only this test, instead of
  // going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(draw_with_failing_generator(), "\\[random\\] CSPRNG failed");
}
#pragma GCC diagnostic pop

TEST(Uuid, NewV4HasTheCanonicalShapeVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      // The groups are 8-4-4-4-12 digits, which puts hyphens at 8, 13, 18 and 23: 32 digits and 4
      // hyphens make 36 characters.
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-') << id;
      else
        EXPECT_TRUE(is_lower_hex(id[k])) << id;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
    // top two bits are 10, leaving 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(parse_uuid(id), id);
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 200 means that no id came up twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesTheUsualTextForms) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Case and hyphens may vary on the way in, but the result is the same canonical string for each
  // form.
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e55044-10B1-426f-9247-Bb680e5fE0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* f : forms) EXPECT_EQ(parse_uuid(f), canonical) << f;
  // Version and variant are not checked: the nil UUID and a version-1 id parse.
  EXPECT_EQ(parse_uuid("00000000000000000000000000000000"), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(parse_uuid("C232AB00-9414-11EC-B3C8-9E6BDECED846"),
            "c232ab00-9414-11ec-b3c8-9e6bdeced846");
}

TEST(Uuid, RefusesOtherTexts) {
  // The whole text has to match one form, with no trimming. Braces and the urn:uuid: prefix go
  // only with the hyphenated form, and not with each other.
  const char* refused[] = {
      "",
      "abc",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // one digit short
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // one digit long
      "67e5504-410b1-426f-9247-bb680e5fe0c8",    // hyphen misplaced
      "67e55044-10b1-426f-9247_bb680e5fe0c8",    // wrong separator
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hex
      "67e5504410b1426f9247bb680e5fe0cz",
      "-67e5504410b1426f9247bb680e5fe0c8-",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",   // surrounding space
      "67e55044-10b1-426f-9247-bb680e5fe0c8\n",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",   // brace unclosed
      "67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",      // braces around the simple form
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "67e55044-10b1-426f-9247-bb68-0e5fe0c8",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* r : refused) EXPECT_FALSE(parse_uuid(r).has_value()) << r;
}

}  // namespace
}  // namespace mirelo
