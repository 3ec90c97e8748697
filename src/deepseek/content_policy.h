// The content policy: terms that model output must not contain (reply_policy) and
// settings keys that must not leave the machine in a diagnostic archive
// (release_residue_policy).  The embedded document names each term only by the
// SHA-256 of its lowercased text and of its first character; the matcher hashes
// the character windows of a lowercased text.  The document is parsed once, on
// first use, and then shared read-only by all threads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mirelo {

enum class PolicyScope { Reply, ReleaseResidue };

struct ContentPolicy {
  // Digest sets looked up with string views (no copy per look-up).
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using DigestSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  // Term length in characters → first-character digest → full-term digests
  // (64 lowercase hex digits each).
  using Table = std::map<uint64_t, std::unordered_map<std::string, DigestSet, TextHash, std::equal_to<>>>;
  struct Scope {
    Table terms;
    // Every first-character digest of the scope, whatever the length: most
    // characters of a text start no term, and one look-up tells.
    DigestSet first_digests;
    // The same answer for each one-byte character (0..127), looked up without
    // a digest: most texts checked are mostly ASCII.
    std::array<bool, 128> ascii_first{};
  };
  Scope reply_policy;
  Scope release_residue_policy;
};

// Validates a policy document; the first failure ends it with one of
// "invalid release content policy", "unsupported release content policy",
// "invalid release content policy scopes", "empty release content policy scope",
// "invalid release content policy entry".
std::expected<ContentPolicy, std::string> parse_content_policy(std::string_view document);

// The process-wide policy from the embedded document.  The shipped document always
// validates; should it not, the process stops ("release content policy must be
// valid: …"), since there is no policy to fall back on.
const ContentPolicy& load_content_policy();

// True when some run of consecutive characters of the lowercased text equals a
// lowercased term of the scope.
bool content_policy_hit(PolicyScope scope, std::string_view text);

// The same test against a policy the caller holds.
bool content_policy_hit(const ContentPolicy& policy, PolicyScope scope, std::string_view text);

// The SHA-256 (lowercase hex) of each character's UTF-8 bytes, in order.
std::vector<std::string> content_policy_first_scalar_digests(std::string_view text);

}  // namespace mirelo
