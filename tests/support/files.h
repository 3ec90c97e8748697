// Small file helpers of the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo::test {

void write_file(const std::filesystem::path& p, std::string_view bytes);  // throws on failure
std::string read_file(const std::filesystem::path& p);                    // throws when unreadable
// The permission bits (07777) of `p`, following links; a failed stat fails the test.
unsigned mode_of(const std::filesystem::path& p);

}  // namespace mirelo::test
