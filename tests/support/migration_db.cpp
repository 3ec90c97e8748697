/*
 * Builds databases at a chosen schema version and inspects them with SQL. The base schema is
 * created first, then the migration steps run on it one by one, and the query helpers read the
 * result. Each helper works on a path, opens a connection of its own and turns failed results into
 * exceptions through the *_or_throw functions, so no connection is shared between calls.
 */
#include "support/migration_db.h"

#include <fmt/core.h>

#include <stdexcept>

#include "db/connection.h"
#include "db/schema.h"
#include "migrations/runner.h"
#include "migrations/steps.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace mirelo::test {
namespace fs = std::filesystem;

namespace {

Connection open_or_throw(const fs::path& db) {
  auto conn = open_db(db);
  if (!conn) throw std::runtime_error("open_db: " + conn.error());
  return std::move(*conn);
}

// Unwraps a result or throws its error prefixed with what was being done. The constexpr test lets
// the same template serve expected<void>, which has no value to move out.
template <typename T>
T value_or_throw(std::expected<T, std::string> r, std::string_view what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

const MigrationStep& step_of(int32_t version) {
  for (const MigrationStep& step : migration_steps())
    if (step.version == version) return step;
  throw std::runtime_error(fmt::format("no step {}", version));
}

Statement prepare_or_throw(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(fmt::format("{}: {}", sql, stmt.error()));
  return std::move(*stmt);
}

}  // namespace

void make_base_db(const fs::path& db) {
  CloseIdleAtEnd closed{db};
  value_or_throw(init_schema(db), "init_schema");
}

void migrate_to(const fs::path& db, int32_t version) {
  // Declared before conn in each helper and so destroyed after it: the connection is given up
  // first, and only then can it be closed as idle.
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  // A base database has no schema_version row, so it counts as version 1; a stored value that
  // cannot be parsed does too.
  int32_t current = 1;
  {
    // The inner block ends the statement before the steps run, so no open read is left while they
    // change the schema.
    auto stmt = prepare_or_throw(conn, "SELECT value FROM app_meta WHERE key = 'schema_version'");
    if (value_or_throw(stmt.step(), "read version")) current = parse_schema_version(stmt.column_text(0)).value_or(1);
  }
  for (const MigrationStep& step : migration_steps()) {
    // With 3 stored and 5 asked for, steps 4 and 5 run. The list is taken in its given order, so
    // it has to be ascending.
    if (step.version <= current || step.version > version) continue;
    value_or_throw(in_transaction(conn, TxMode::kDeferred, [&](Connection& c) { return step.run(c); }),
                   fmt::format("step {}", step.version));
  }
  // Written only after the loop: if a step fails, the exception skips this call, while the steps
  // before it stay committed.
  value_or_throw(in_transaction(conn, TxMode::kDeferred, [&](Connection& c) { return set_schema_version(c, version); }),
                 "set version");
}

const fs::path& migrated_template() {
  // Static, so the folder lasts until the program ends, and declared before path because the
  // initialiser below uses it.
  static TempDir dir;
  // A static local is initialised once, even with several threads calling. If the initialiser
  // throws, the next call tries again.
  static fs::path path = [] {
    fs::path p = dir.path() / "template.db";
    if (auto r = init_schema(p); !r) throw std::runtime_error("init_schema: " + r.error());
    migrate_to(p, kTargetVersion);
    return p;
  }();
  return path;
}

void make_db_at(const fs::path& db, int32_t version) {
  make_base_db(db);
  migrate_to(db, version);
}

// Runs the step whatever version is stored, and does not call set_schema_version itself. Only an
// error from the transaction comes back as text; a failed open or an unknown version throws.
std::optional<std::string> run_step(const fs::path& db, int32_t version) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  const MigrationStep& step = step_of(version);
  auto r = in_transaction(conn, TxMode::kDeferred, [&](Connection& c) { return step.run(c); });
  if (!r) return r.error();
  return std::nullopt;
}

void exec(const fs::path& db, std::string_view sql) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  value_or_throw(conn.exec(sql), sql);
}

std::optional<std::string> query_text(const fs::path& db, std::string_view sql) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  auto stmt = prepare_or_throw(conn, sql);
  if (!value_or_throw(stmt.step(), sql) || stmt.column_is_null(0)) return std::nullopt;
  return stmt.column_text(0);
}

int64_t query_int(const fs::path& db, std::string_view sql) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  auto stmt = prepare_or_throw(conn, sql);
  // Unlike query_text, a query without a row is an error here, as no number could stand for it.
  if (!value_or_throw(stmt.step(), sql)) throw std::runtime_error(fmt::format("no row: {}", sql));
  return stmt.column_int64(0);
}

std::vector<std::string> query_column(const fs::path& db, std::string_view sql) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  auto stmt = prepare_or_throw(conn, sql);
  std::vector<std::string> out;
  while (value_or_throw(stmt.step(), sql)) out.push_back(stmt.column_is_null(0) ? "<null>" : stmt.column_text(0));
  return out;
}

std::optional<std::string> meta(const fs::path& db, std::string_view key) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  auto stmt = prepare_or_throw(conn, "SELECT value FROM app_meta WHERE key = ?1");
  value_or_throw(stmt.bind(1, key), "bind");
  if (!value_or_throw(stmt.step(), "meta")) return std::nullopt;
  return stmt.column_text(0);
}

std::vector<std::string> table_columns(const fs::path& db, std::string_view table) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  auto stmt = prepare_or_throw(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  value_or_throw(stmt.bind(1, table), "bind");
  std::vector<std::string> out;
  while (value_or_throw(stmt.step(), "table_info")) {
    // A nullable column id of type INTEGER that is the primary key and has no default gives "id
    // INTEGER 0 - 1".
    out.push_back(fmt::format("{} {} {} {} {}", stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2),
                              stmt.column_is_null(3) ? std::string("-") : stmt.column_text(3),
                              stmt.column_int64(4)));
  }
  return out;
}

std::vector<std::string> index_columns(const fs::path& db, std::string_view index) {
  CloseIdleAtEnd closed{db};
  Connection conn = open_or_throw(db);
  // index_xinfo also lists columns that SQLite stores in the index without being part of its key,
  // such as the rowid; key = 1 leaves them out.
  auto stmt = prepare_or_throw(conn, "SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
  value_or_throw(stmt.bind(1, index), "bind");
  std::vector<std::string> out;
  while (value_or_throw(stmt.step(), "index_xinfo"))
    out.push_back(stmt.column_int64(1) != 0 ? stmt.column_text(0) + " DESC" : stmt.column_text(0));
  return out;
}

std::string schema_dump(const fs::path& db) {
  std::string out;
  // SQLite keeps a NULL sql for the indexes it makes itself, and joining NULL with || would lose
  // the whole row, so coalesce puts an empty string there.
  for (const std::string& row : query_column(
           db, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name"))
    out += row + "\n";
  return out;
}

std::string retired_key() { return std::string{114, 49, 56, 95, 109, 111, 100, 101}; }

}  // namespace mirelo::test
