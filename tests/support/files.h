// Small file helpers of the tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::test {

void write_file(const std::filesystem::path& p, std::string_view bytes);  // throws on failure
std::string read_file(const std::filesystem::path& p);                    // throws when unreadable
// The permission bits (07777) of `p`, following links; a failed stat fails the test.
unsigned mode_of(const std::filesystem::path& p);
// File names in a folder, sorted (for comparing what a run left behind); none
// when the folder is missing.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// `size` bytes that start with the PNG signature (what an image check looks at first).
std::string png_bytes(std::size_t size);

}  // namespace mirelo::test
