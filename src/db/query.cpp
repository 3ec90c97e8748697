#include "db/query.h"

#include <fmt/core.h>

namespace mirelo {

std::expected<std::string, std::string> read_text(const Statement& stmt, int col,
                                                  std::string_view name) {
  if (stmt.column_is_null(col))
    return std::unexpected(fmt::format("Invalid column type Null at index: {}, name: {}", col, name));
  return stmt.column_text(col);
}

std::optional<std::string> read_optional_text(const Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  return stmt.column_text(col);
}

std::string read_text_or(const Statement& stmt, int col, std::string_view fallback) {
  if (stmt.column_is_null(col)) return std::string(fallback);
  return stmt.column_text(col);
}

}  // namespace mirelo
