// Databases at an older schema version, and small SQL helpers for checking what
// the migration steps leave behind.  Every helper opens its own connection with
// open_db and throws std::runtime_error on a database error.  When a helper
// returns, no idle connection to the file is left: the file holds everything,
// with no log beside it, as a program that ended leaves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::test {

// Creates the base schema (version 1, no schema_version row) at `db`.
void make_base_db(const std::filesystem::path& db);

// Runs the steps above the stored version up to and including `version`, each
// in its own transaction, and stores `version`.  The database must exist.
void migrate_to(const std::filesystem::path& db, int32_t version);

// A database at the current schema version, made and migrated once per test
// program (that takes seconds of disk syncs); tests copy it.
const std::filesystem::path& migrated_template();

// make_base_db then migrate_to.
void make_db_at(const std::filesystem::path& db, int32_t version);

// Runs one step (by version) in a transaction of its own; returns its error text,
// or nullopt when it committed.
std::optional<std::string> run_step(const std::filesystem::path& db, int32_t version);

// Runs a batch of statements.
void exec(const std::filesystem::path& db, std::string_view sql);

// The first column of the first row as text (nullopt: no row or NULL).
std::optional<std::string> query_text(const std::filesystem::path& db, std::string_view sql);
int64_t query_int(const std::filesystem::path& db, std::string_view sql);
// Every row's first column as text (NULL as "<null>").
std::vector<std::string> query_column(const std::filesystem::path& db, std::string_view sql);

// The app_meta value of `key`, read without decryption.
std::optional<std::string> meta(const std::filesystem::path& db, std::string_view key);

// "name type notnull default pk" for each column, in table order; the default is
// written as SQLite reports it, "-" when there is none.
std::vector<std::string> table_columns(const std::filesystem::path& db, std::string_view table);
// The indexed columns of an index, "name" or "name DESC", in order.
std::vector<std::string> index_columns(const std::filesystem::path& db, std::string_view index);

// Every schema object's type, name and SQL, sorted: two equal dumps mean the
// schema did not change.
std::string schema_dump(const std::filesystem::path& db);

// The retired settings key, built from its character codes like everywhere else.
std::string retired_key();

}  // namespace mirelo::test
