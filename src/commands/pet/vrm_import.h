// Imports a VRM model file for the active OC's pet: checks the file, copies it
// under a fresh name into the `vrm` folder of the application data and records
// the copy as the OC's `vrm_model_path`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

struct AppContext;

inline constexpr std::uint64_t kMaxVrmBytes = 200ull * 1024 * 1024;

// The letters, digits (by Unicode's properties), "-" and "_" of the stem, at
// most 40 characters; "model" when nothing remains or the stem is not UTF-8.
std::string sanitize_vrm_stem(std::string_view stem);

// Copies the chosen model into "vrm" of the data folder (a "vrm" that is a link
// is refused) under a fresh name and makes it the active OC's model.
std::expected<std::string, std::string> import_vrm_model(AppContext& ctx, const std::filesystem::path& db,
                                                         const std::string& source_path);

}  // namespace mirelo
