// The diagnostic archive: one ZIP in "diagnostics" under the data folder that
// describes this installation for support (identity and versions, the schema
// without data, the settings with secret and personal values masked, six row
// counts).  It holds no chat, memory or other table rows, and nothing is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"

namespace mirelo {
class Connection;

// The `export_diagnostic` command: the archive for the process's data folder.
std::expected<std::string, std::string> export_diagnostic(AppContext& ctx);

// The same for a given data folder (holding "mirelo.db"); answers the
// archive's full path.  The archive is written under a temporary name and
// renamed at the end, so a failure leaves no file and an earlier archive of
// the same name intact.
std::expected<std::string, std::string> export_diagnostic_in(const std::filesystem::path& app_data);

// "SELECT COUNT(*) FROM <table>", or -1 on any failure.  `table` is one of the
// export's own fixed names, never outside input.
std::int64_t count_table_rows(Connection& conn, std::string_view table);

// The value a settings row shows in the archive, or nothing when the row is
// left out.  `key` is the full key (a per-OC key keeps its "<oc id>:" prefix).
std::optional<std::string> redact_setting_value(std::string_view key, std::string_view value);

// The local time as RFC 3339 with its numeric offset.
std::string now_rfc3339();

}  // namespace mirelo
