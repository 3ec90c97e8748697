/*
 * Turns the embedded policy document into look-up tables and searches texts for its terms by
 * comparing digests. parse_content_policy validates and builds the tables, load_content_policy
 * does this once for the embedded document, and content_policy_hit walks a text, using the first
 * character's digest to skip most positions before it hashes longer windows. Both sides must agree
 * on lowercase hex digests and on the character as the unit of length; otherwise terms would stop
 * matching without any error.
 */
#include "deepseek/content_policy.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/hash.h"
#include "base/json_record.h"
#include "base/json_text.h"
#include "base/text.h"

namespace mirelo {

namespace {

#include "deepseek/content_policy_document.inc"
#include "deepseek/content_policy_errors.inc"

// scalar_len counts characters, not bytes, because the matcher uses it as a number of elements
// from scalars().
struct RawEntry {
  uint64_t scalar_len = 0;
  std::string sha256;
  std::string first_scalar_sha256;

  static constexpr auto json =
      json_record("RawEntry", json_field("scalar_len", &RawEntry::scalar_len), json_field("sha256", &RawEntry::sha256),
                  json_field("first_scalar_sha256", &RawEntry::first_scalar_sha256));
};

struct RawPolicy {
  uint32_t schema_version = 0;
  std::string normalization;
  std::map<std::string, std::vector<RawEntry>> scopes;

  static constexpr auto json = json_record("RawPolicy", json_field("schema_version", &RawPolicy::schema_version),
                                           json_field("normalization", &RawPolicy::normalization),
                                           json_field("scopes", &RawPolicy::scopes));
};

// Uppercase hex is refused because digests are compared as text with the output of digest_into,
// which is lowercase; an uppercase entry could never match.
bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The 64 lowercase hex digits of the SHA-256 of `bytes`, written at `out`.
void digest_into(std::string_view bytes, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto d = sha256(bytes);
  for (size_t i = 0; i < d.size(); ++i) {
    // Each byte gives two digits, high half first: 0xa7 becomes "a7". The 32 bytes fill exactly 64
    // characters with no terminator, so callers wrap the buffer in a view of explicit length.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
}

// The characters of a text; a byte that is not UTF-8 counts as one character.
std::vector<std::string_view> scalars(std::string_view text) {
  // The views point into `text`, which must outlive them. Its byte count is enough room, since a
  // character takes at least one byte.
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    size_t n = json_detail::decode_utf8(text, i, cp);
    // A length of 0 marks bytes that do not decode; stepping by one keeps the loop moving.
    if (n == 0) n = 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::expected<ContentPolicy, std::string> parse_content_policy(std::string_view document) {
  auto raw = read_json<RawPolicy>(document);
  if (!raw) return std::unexpected(std::string(kInvalidPolicy));
  // The matcher lowercases its input, so a document made with another normalization would hold
  // digests that its windows could not equal.
  if (raw->schema_version != 1 || raw->normalization != "unicode_lowercase")
    return std::unexpected(std::string(kUnsupportedPolicy));
  // A count of two plus both names rules out extra scopes as well as missing ones, and lets the
  // at() below find its key.
  if (raw->scopes.size() != 2 || !raw->scopes.contains("reply_policy") ||
      !raw->scopes.contains("release_residue_policy"))
    return std::unexpected(std::string(kInvalidScopes));

  ContentPolicy policy;
  std::unordered_set<std::string> seen;  // full digests across both scopes
  for (auto [name, table] : {std::pair{"reply_policy", &policy.reply_policy},
                             std::pair{"release_residue_policy", &policy.release_residue_policy}}) {
    const std::vector<RawEntry>& entries = raw->scopes.at(name);
    if (entries.empty()) return std::unexpected(std::string(kEmptyScope));
    for (const RawEntry& e : entries) {
      // The insertion stands last, so only well-formed digests are recorded. It fails on a repeat,
      // which means that a term listed twice, even once in each scope, rejects the whole document.
      if (e.scalar_len == 0 || !is_digest(e.sha256) || !is_digest(e.first_scalar_sha256) ||
          !seen.insert(e.sha256).second)
        return std::unexpected(std::string(kInvalidEntry));
      table->terms[e.scalar_len][e.first_scalar_sha256].insert(e.sha256);
      table->first_digests.insert(e.first_scalar_sha256);
    }
    char digest[64];
    // Runs after the scope's entries are all in, because it records the answers of the finished
    // first_digests. It costs 128 hashes per scope once and spares the matcher a hash for most
    // ASCII characters.
    for (int c = 0; c < 128; ++c) {
      const char byte = static_cast<char>(c);
      digest_into(std::string_view(&byte, 1), digest);
      table->ascii_first[c] = table->first_digests.contains(std::string_view(digest, 64));
    }
  }
  return policy;
}

const ContentPolicy& load_content_policy() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait. The returned reference stays usable for as long as the process runs normally.
  static const ContentPolicy policy = [] {
    auto parsed = parse_content_policy(kPolicyDocument);
    if (!parsed) {
      // The message is a view, so its length is passed along instead of relying on a terminating
      // zero.
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kPolicyMustBeValid.size()), kPolicyMustBeValid.data(),
                   parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return policy;
}

std::vector<std::string> content_policy_first_scalar_digests(std::string_view text) {
  std::vector<std::string> out;
  // The text is hashed as given, not lowercased as in content_policy_hit: "A" and "a" give
  // different digests.
  for (std::string_view c : scalars(text)) out.push_back(sha256_hex(c));
  return out;
}

bool content_policy_hit(PolicyScope scope, std::string_view text) {
  return content_policy_hit(load_content_policy(), scope, text);
}

bool content_policy_hit(const ContentPolicy& policy, PolicyScope scope, std::string_view text) {
  const ContentPolicy::Scope& table =
      scope == PolicyScope::Reply ? policy.reply_policy : policy.release_residue_policy;
  // `chars` holds views into this string, so it must stay alive and unchanged until the search
  // ends.
  std::string lower = to_lower(text);
  std::vector<std::string_view> chars = scalars(lower);
  // Each character's digest decides whether any window starting there needs hashing
  // in full; windows are tested as their first character comes up, which finds a
  // term exactly when a length-by-length walk would.
  char first_digest[64];
  char window_digest[64];
  for (size_t k = 0; k < chars.size(); ++k) {
    const bool ascii = chars[k].size() == 1 && static_cast<unsigned char>(chars[k][0]) < 128;
    // An ASCII character that starts no term is dismissed without hashing. One that passes is
    // known to be in first_digests, which is why the set look-up below is only for the others.
    if (ascii && !table.ascii_first[static_cast<unsigned char>(chars[k][0])]) continue;
    digest_into(chars[k], first_digest);
    std::string_view first(first_digest, 64);
    if (!ascii && !table.first_digests.contains(first)) continue;
    for (const auto& [length, by_first] : table.terms) {
      // chars.size() - k is what is left of the text: with 10 characters and k = 8, lengths 1 and
      // 2 fit and 3 ends the loop, as the map's later lengths are larger still.
      if (length > chars.size() - k) break;  // lengths ascend
      auto candidates = by_first.find(first);
      // The first character may begin a term of another length only, so this length can be passed
      // over without hashing the window.
      if (candidates == by_first.end()) continue;
      // The window's bytes are contiguous in the lowercased text.
      const char* begin = chars[k].data();
      // One past the last byte of the window's last character. The index stays in range because
      // parse_content_policy refuses a length of 0 and the test above bounds it from the other
      // side.
      const char* end = chars[k + length - 1].data() + chars[k + length - 1].size();
      digest_into(std::string_view(begin, end - begin), window_digest);
      if (candidates->second.contains(std::string_view(window_digest, 64))) return true;
    }
  }
  return false;
}

}  // namespace mirelo
