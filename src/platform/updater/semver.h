// Semantic versions ("1.4.0-beta.2+build.7") and their precedence, by which the
// updater decides whether an offered version is newer than the running one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between '-' and '+'
  // Build metadata is checked for form but plays no part in precedence.
};

// The strict form only: three numbers without leading zeros, optional
// pre-release and build identifiers of [0-9A-Za-z-]; nothing else.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b.  Numbers
// compare numerically, a pre-release precedes its release, numeric
// identifiers precede others and compare numerically, others compare by
// ASCII, and a longer identifier list follows an equal shorter one.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace mirelo
