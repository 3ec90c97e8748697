/*
 * Reads result columns into C++ values and checks the stored type first, because SQLite would
 * otherwise convert silently and turn a NULL or the text "abc" into the integer 0. The strict
 * readers share column_type_error for their message; the optional ones turn NULL into an empty
 * optional or a fallback. Some readers build on others and add one check, as read_int32 does on
 * read_int64 and read_utf8_text on read_text.
 */
#include "db/query.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include "base/text.h"

namespace mirelo {

// A NULL in column 2 gives "Invalid column type Null at index: 2, name: core_personality". The
// default case is the blob, the last of SQLite's five types.
std::string column_type_error(const Statement& stmt, int col, std::string_view name) {
  std::string_view type;
  switch (stmt.column_type(col)) {
    case SQLITE_TEXT: type = "Text"; break;
    case SQLITE_NULL: type = "Null"; break;
    case SQLITE_INTEGER: type = "Integer"; break;
    case SQLITE_FLOAT: type = "Real"; break;
    default: type = "Blob"; break;
  }
  return fmt::format("Invalid column type {} at index: {}, name: {}", type, col, name);
}

std::expected<std::string, std::string> read_text(const Statement& stmt, int col,
                                                  std::string_view name) {
  if (stmt.column_type(col) != SQLITE_TEXT) return std::unexpected(column_type_error(stmt, col, name));
  return stmt.column_text(col);
}

std::expected<int64_t, std::string> read_int64(const Statement& stmt, int col, std::string_view name) {
  if (stmt.column_type(col) != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt, col, name));
  return stmt.column_int64(col);
}

std::expected<int32_t, std::string> read_int32(const Statement& stmt, int col, std::string_view name) {
  auto v = read_int64(stmt, col, name);
  if (!v) return std::unexpected(v.error());
  // Without this check the cast would change the value: 2147483647 passes, 2147483648 is an error.
  if (*v < INT32_MIN || *v > INT32_MAX)
    return std::unexpected(fmt::format("Integer {} out of range at index {}", *v, col));
  return static_cast<int32_t>(*v);
}

std::expected<double, std::string> read_double(const Statement& stmt, int col, std::string_view name) {
  int type = stmt.column_type(col);
  // Integers are accepted too, since SQLite may hold a whole number as one; a stored 3 reads as
  // 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt, col, name));
  return stmt.column_double(col);
}

// Copies the bytes out of the view, so the result stays usable after the statement moves on.
std::expected<std::string, std::string> read_blob(const Statement& stmt, int col, std::string_view name) {
  auto bytes = read_blob_view(stmt, col, name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(*bytes);
}

std::expected<std::string_view, std::string> read_blob_view(const Statement& stmt, int col, std::string_view name) {
  if (stmt.column_type(col) != SQLITE_BLOB) return std::unexpected(column_type_error(stmt, col, name));
  return stmt.column_blob_view(col);
}

std::optional<std::string> read_optional_text(const Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  return stmt.column_text(col);
}

// Only NULL gives the fallback; an empty string stays empty.
std::string read_text_or(const Statement& stmt, int col, std::string_view fallback) {
  if (stmt.column_is_null(col)) return std::string(fallback);
  return stmt.column_text(col);
}

std::expected<std::string, std::string> read_utf8_text(const Statement& stmt, int col, std::string_view name) {
  auto text = read_text(stmt, col, name);
  if (text && !is_valid_utf8(*text))
    return std::unexpected(fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, name));
  return text;
}

std::expected<std::optional<std::string>, std::string> read_optional_utf8_text(const Statement& stmt, int col,
                                                                                std::string_view name) {
  // Has to come first, because read_utf8_text reports NULL as a type error.
  if (stmt.column_is_null(col)) return std::nullopt;
  auto text = read_utf8_text(stmt, col, name);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

}  // namespace mirelo
