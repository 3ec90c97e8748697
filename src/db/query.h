// Small statement helpers shared by the table modules: prepare-and-bind, run and
// count changes, strict column reads, and the one database-layer text that
// callers match on.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace mirelo {

// Prepares `sql` and binds the arguments to ?1, ?2, ...
template <typename... Args>
std::expected<Statement, std::string> prepare_bound(Connection& conn, std::string_view sql,
                                                    const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(std::move(b.error()));
  return stmt;
}

// Runs a statement to its end and returns how many rows it changed.
template <typename... Args>
std::expected<int64_t, std::string> exec_bound(Connection& conn, std::string_view sql,
                                               const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  return conn.changes();
}

// The first column of the first row as an integer; a query without rows gives 0.
template <typename... Args>
std::expected<int64_t, std::string> query_int(Connection& conn, std::string_view sql,
                                              const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

// Steps a statement to its end and reads every row with read_row(stmt), which
// returns std::expected<T, std::string>; the first failing row fails the list.
// `expected_rows` sizes the list up front when the caller knows about how many.
template <typename T, typename ReadRow>
std::expected<std::vector<T>, std::string> collect_rows(Statement& stmt, ReadRow read_row, size_t expected_rows = 0) {
  std::vector<T> out;
  out.reserve(expected_rows);
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto value = read_row(static_cast<const Statement&>(stmt));
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
}

// A text column that must hold a value; NULL fails the read with a column-type
// error naming the column.
std::expected<std::string, std::string> read_text(const Statement& stmt, int col,
                                                  std::string_view name);

// An integer column that must hold an integer; any other stored type fails the
// read with the column-type error.  The 32-bit form also refuses a value out of
// its range ("Integer {v} out of range at index {col}").
std::expected<int64_t, std::string> read_int64(const Statement& stmt, int col, std::string_view name);
std::expected<int32_t, std::string> read_int32(const Statement& stmt, int col, std::string_view name);

// A floating-point column; an INTEGER is taken as its value.
std::expected<double, std::string> read_double(const Statement& stmt, int col, std::string_view name);

// A BLOB column; any other stored type (NULL included) fails the read.
std::expected<std::string, std::string> read_blob(const Statement& stmt, int col, std::string_view name);
// The same without a copy: the bytes stay valid until the next step or reset.
std::expected<std::string_view, std::string> read_blob_view(const Statement& stmt, int col, std::string_view name);

// A text column where NULL means absent.
std::optional<std::string> read_optional_text(const Statement& stmt, int col);

// Text columns that must also be valid UTF-8 ("Invalid UTF-8 text at index: {col},
// name: {name}" otherwise); the optional form reads NULL as absent.
std::expected<std::string, std::string> read_utf8_text(const Statement& stmt, int col, std::string_view name);
std::expected<std::optional<std::string>, std::string> read_optional_utf8_text(const Statement& stmt, int col,
                                                                                std::string_view name);

// "Invalid column type {type} at index: {col}, name: {name}" for the current row.
std::string column_type_error(const Statement& stmt, int col, std::string_view name);

// A text column where NULL reads as `fallback`.
std::string read_text_or(const Statement& stmt, int col, std::string_view fallback);

}  // namespace mirelo
