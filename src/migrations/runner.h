// Brings the database file from the schema version it carries to kTargetVersion,
// one committed transaction per step, with a snapshot first and the release
// hygiene after.  Runs once per process start, before anything else can reach the
// database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace mirelo {

inline constexpr int32_t kTargetVersion = 33;

// What a run that did not fail reports to the start-up sequence.
struct MigrationOutcome {
  std::optional<std::filesystem::path> backup_path;  // the snapshot of this run; none when no step ran
  uint32_t applied = 0;                              // steps committed in this run
  int32_t from_version = 1;                          // found at the start (1 when missing or invalid)
  int32_t to_version = kTargetVersion;               // the stored version itself when it is newer
};

// An error means the database stays at the last committed step.  Failures that
// are not database errors (snapshot, hygiene, snapshot folder) come back as their
// message text unchanged.
std::expected<MigrationOutcome, std::string> run_migrations(const std::filesystem::path& db);

// Writes `schema_version` as decimal text on the caller's open transaction.
std::expected<void, std::string> set_schema_version(Connection& tx, int32_t version);

// A stored schema version: a signed 32-bit decimal with an optional "+" or "-" and
// nothing else.  nullopt (read as version 1) for anything else and for 0.
std::optional<int32_t> parse_schema_version(std::string_view text);

// Runs the release hygiene on every pre-migration snapshot beside the database
// ("{stem}.backup_*.db"), sets aside those that fail (".quarantined" appended) and
// keeps the five newest good ones.  Fails only when the folder cannot be listed or
// the database path has no usable name.
std::expected<void, std::string> tidy_migration_backups(const std::filesystem::path& db);

}  // namespace mirelo
