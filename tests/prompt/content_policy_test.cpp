/*
 * Checks the content policy, a JSON document that stores forbidden terms only as lengths and
 * SHA-256 digests, split into a reply scope and a release residue scope. Small documents are built
 * from plain terms by entry() and document(), then parsed, so matching and each validation error
 * can be tested without the shipped policy. The shipped document is then loaded and tried on a
 * real system prompt heading, on an ordinary reply and on settings keys. Terms are hashed in
 * lowercase, so the text has to be lowercased before it is compared.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/hash.h"
#include "base/text.h"
#include "deepseek/content_policy.h"
#include "deepseek/prompt/system_prompt.h"
#include "support/migration_db.h"

namespace mirelo {
namespace {

// Changes only the letters a to f, so the digest keeps its value and differs in spelling alone.
std::string to_upper_hex(std::string hex) {
  for (char& c : hex)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return hex;
}

// Lowercases the term before measuring and hashing it: "Ab" gives length 2, the digest of "ab" and
// the digest of "a". The length is in characters, so 漂亮的月亮 counts as 5.
std::string entry(std::string_view term) {
  std::string lower = to_lower(term);
  return fmt::format(R"({{"scalar_len": {}, "sha256": "{}", "first_scalar_sha256": "{}"}})", char_count(lower),
                     sha256_hex(lower), sha256_hex(cut_chars(lower, 1)));
}

// head lands right after the opening brace and must end with a comma; extra_scope follows the
// second scope and must begin with one. With both empty the document is well formed as long as its
// entries are.
std::string document(const std::string& reply, const std::string& residue, const std::string& head = "",
                     const std::string& extra_scope = "") {
  return fmt::format(R"({{{}"schema_version": 1, "normalization": "unicode_lowercase", "scopes": {{)"
                     R"("reply_policy": [{}], "release_residue_policy": [{}]{}}}}})",
                     head, reply, residue, extra_scope);
}

// Reply terms: a two-character and a five-character term, and one more two-character
// term that shares its first character; residue: one key.
ContentPolicy test_policy() {
  auto p = parse_content_policy(
      document(entry("Ab") + "," + entry("漂亮的月亮") + "," + entry("ac"), entry("secret_key")));
  // Throwing shows the parser's message in the test output, instead of reading a value that is not
  // there.
  if (!p) throw std::runtime_error(p.error());
  return *p;
}

TEST(ContentPolicy, MatcherOnATestDocument) {
  ContentPolicy p = test_policy();
  // Terms may match anywhere in the text, even straight after invalid bytes, but only within the
  // scope asked for.
  struct Case {
    PolicyScope scope;
    const char* text;
    bool hit;
  } cases[] = {
      {PolicyScope::Reply, "xxABxx", true},           // both sides lowercased
      {PolicyScope::Reply, "a b", false},             // a space between the characters
      {PolicyScope::Reply, "a", false},               // shorter than every term
      {PolicyScope::Reply, "", false},
      {PolicyScope::Reply, "今晚漂亮的月亮", true},  // at the very end
      {PolicyScope::Reply, "漂亮的月", false},
      {PolicyScope::Reply, "zzAC", true},             // same first character and length
      {PolicyScope::Reply, "my secret_key", false},   // only a residue term
      {PolicyScope::ReleaseResidue, "my SECRET_KEY", true},
      {PolicyScope::ReleaseResidue, "ab", false},
      {PolicyScope::Reply, "\xff\x80" "Ab", true},  // bytes that are not UTF-8 before a term
      {PolicyScope::Reply, "月ac", true},             // an ASCII term after a wide character
  };
  for (const auto& c : cases) EXPECT_EQ(content_policy_hit(p, c.scope, c.text), c.hit) << c.text;
}

TEST(ContentPolicy, TheFiveValidationErrors) {
  // A valid entry, reused so that a row fails for the one thing it changes.
  std::string ok = entry("ab");
  // The right digest in capital letters: the parser accepts lowercase hex only.
  std::string upper = fmt::format(R"({{"scalar_len": 2, "sha256": "{}", "first_scalar_sha256": "{}"}})",
                                  to_upper_hex(sha256_hex("ab")), sha256_hex("a"));
  // The message depends on the stage that fails: the shape of the JSON, including wrong types and
  // repeated keys; then version and normalization; then the set of scopes, which must be exactly
  // the two known ones; then empty scopes; and finally single entries.
  struct Case {
    std::string doc;
    const char* error;
  } cases[] = {
      {"not json", "invalid release content policy"},
      {document(ok, entry("x")) + " trailing", "invalid release content policy"},
      {R"({"schema_version": 1, "normalization": "unicode_lowercase"})", "invalid release content policy"},
      {R"({"schema_version": "1", "normalization": "unicode_lowercase", "scopes": {}})",
       "invalid release content policy"},
      {document(ok, entry("x"), R"("schema_version": 1, )"), "invalid release content policy"},  // given twice
      {document(R"({"scalar_len": 2, "sha256": "x"})", entry("x")), "invalid release content policy"},
      {fmt::format(R"({{"schema_version": 2, "normalization": "unicode_lowercase", "scopes": {{}}}})"),
       "unsupported release content policy"},
      {R"({"schema_version": 1, "normalization": "nfc", "scopes": {}})", "unsupported release content policy"},
      {document(ok, entry("x"), "", R"(, "other": [])"), "invalid release content policy scopes"},
      {R"({"schema_version": 1, "normalization": "unicode_lowercase", "scopes": {"reply_policy": []}})",
       "invalid release content policy scopes"},
      {document(ok, ""), "empty release content policy scope"},
      {document("", entry("x")), "empty release content policy scope"},
      {document(upper, entry("x")), "invalid release content policy entry"},
      {document(fmt::format(R"({{"scalar_len": 2, "sha256": "{}", "first_scalar_sha256": "{}"}})",
                            sha256_hex("ab").substr(1), sha256_hex("a")),
                entry("x")),
       "invalid release content policy entry"},
      {document(fmt::format(R"({{"scalar_len": 0, "sha256": "{}", "first_scalar_sha256": "{}"}})", sha256_hex("ab"),
                            sha256_hex("a")),
                entry("x")),
       "invalid release content policy entry"},
      {document(ok + "," + ok, entry("x")), "invalid release content policy entry"},
      {document(ok, entry("ab")), "invalid release content policy entry"},  // repeats an entry of the other scope
  };
  for (const auto& c : cases) {
    auto r = parse_content_policy(c.doc);
    // ASSERT rather than EXPECT, because error() may only be read when parsing failed.
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.error) << c.doc;
  }
}

TEST(ContentPolicy, ShippedDocumentValidatesAndCatchesPromptLeaks) {
  const ContentPolicy& p = load_content_policy();
  EXPECT_FALSE(p.reply_policy.terms.empty());
  EXPECT_FALSE(p.release_residue_policy.terms.empty());
  // The same address twice: the policy is loaded once and shared, so the reference stays usable.
  EXPECT_EQ(&p, &load_content_policy());

  // A reply that repeats a section heading of the system prompt hits.
  OcPersona persona;
  persona.oc_name = "林";
  OcPromptContext context;
  // A fixed date keeps the prompt the same on whatever day the test runs.
  context.today = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::May, std::chrono::day(20)};
  std::string prompt = build_oc_system_prompt(persona, context);
  size_t open = prompt.find("【");
  // Must hold before the substr below, which throws when it starts at npos.
  ASSERT_NE(open, std::string::npos);
  // Takes the heading with both brackets. find gives the start of 】, which is several bytes long
  // in UTF-8, so its size is added to keep it whole.
  std::string heading = prompt.substr(open, prompt.find("】", open) + std::string("】").size() - open);
  EXPECT_TRUE(content_policy_hit(PolicyScope::Reply, "好的|||" + heading + "我知道"));
  // Bubble separators, image tags and bracketed actions are part of normal replies and must pass.
  EXPECT_FALSE(content_policy_hit(PolicyScope::Reply, "今天吃了什么呀|||[图片:a bowl of noodles]|||[关心]"));

  // Settings keys that must never leave the machine.
  EXPECT_TRUE(content_policy_hit(PolicyScope::ReleaseResidue, test::retired_key()));
  EXPECT_TRUE(content_policy_hit(PolicyScope::ReleaseResidue, "image_api_key"));
  EXPECT_FALSE(content_policy_hit(PolicyScope::ReleaseResidue, "ai_enabled"));
  // The same key hits in the residue scope above but not here, which shows that the shipped scopes
  // stay separate.
  EXPECT_FALSE(content_policy_hit(PolicyScope::Reply, test::retired_key()));
}

TEST(ContentPolicy, FirstScalarDigestsOnePerCharacter) {
  auto d = content_policy_first_scalar_digests("a中");
  // One digest per character, not per byte: "a中" is four bytes but gives two.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], sha256_hex("a"));
  EXPECT_EQ(d[1], sha256_hex("中"));
  EXPECT_TRUE(content_policy_first_scalar_digests("").empty());
}

}  // namespace
}  // namespace mirelo
