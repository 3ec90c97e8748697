// The markdown export of the active OC's history documents: one ZIP archive
// "历史_{name}_{local time}.zip" with one markdown file per document (a small
// front matter, then the body) and an index.md linking them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/app_data.h"

namespace mirelo {

// The name part for a file: the text without the characters a file name cannot
// hold, cut to 60 characters and trimmed; "未命名" when nothing is left.
std::string history_file_stem(std::string_view text);

// A double-quoted front-matter scalar: backslash, double quote and line feed
// escaped (\\, \", \n), nothing else.
std::string quote_front_matter(std::string_view text);

// Writes the archive into `target_dir` (checked with validate_export_dir) or,
// when that is absent or blank, into "exports" under the data folder, and
// returns its path.  The archive appears complete under its name or not at all.
std::expected<std::string, std::string> export_histories_markdown(const AppDataDir& app_data,
                                                                  const std::filesystem::path& db,
                                                                  const std::optional<std::string>& target_dir);

}  // namespace mirelo
