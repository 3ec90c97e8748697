// The connection that maintenance code (migration runner, snapshots, release
// hygiene) opens on a whole database file: the same open flags and busy time-out
// as open_db, but no journal-mode statement and no SQL function, so it never
// changes the file's settings on its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.h"

namespace mirelo {

std::expected<Connection, std::string> open_db_file(const std::filesystem::path& path);
// The same through the registered SQLite VFS named `vfs` (the default one when null).
std::expected<Connection, std::string> open_db_file_via(const std::filesystem::path& path, const char* vfs);

// For maintenance work on a file in WAL mode that ends with a checkpoint of its
// own (the migration run ends with the release hygiene's): commits stop syncing
// the log and stop checkpointing automatically, so pages rewritten several times
// are carried into the file once and synced once (log before, file after).
// Every commit stays atomic; a power cut may take back the last commits before
// that checkpoint, never half of one.  A file in another journal mode is left
// as it is.
std::expected<void, std::string> sync_at_checkpoints(Connection& conn);

// The file's journal mode as SQLite names it ("wal", "delete", ...).
std::expected<std::string, std::string> journal_mode(Connection& conn);

// Closes the connection without the checkpoint the last connection to a file
// in WAL mode makes as it closes: the log and its index stay beside the file.
void close_keeping_log(Connection& conn);

}  // namespace mirelo
