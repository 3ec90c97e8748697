#include "db/query.h"

#include <fmt/core.h>
#include <sqlite3.h>

namespace mirelo {

std::expected<std::string, std::string> read_text(const Statement& stmt, int col,
                                                  std::string_view name) {
  switch (stmt.column_type(col)) {
    case SQLITE_TEXT:
      return stmt.column_text(col);
    case SQLITE_NULL:
      return std::unexpected(fmt::format("Invalid column type Null at index: {}, name: {}", col, name));
    case SQLITE_INTEGER:
      return std::unexpected(fmt::format("Invalid column type Integer at index: {}, name: {}", col, name));
    case SQLITE_FLOAT:
      return std::unexpected(fmt::format("Invalid column type Real at index: {}, name: {}", col, name));
    default:
      return std::unexpected(fmt::format("Invalid column type Blob at index: {}, name: {}", col, name));
  }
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
