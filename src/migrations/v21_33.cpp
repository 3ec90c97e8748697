// Steps 21 to 33: map scales and 16-bit heights, private pins, OC histories,
// authored-by-user marks, moment comments, memory scenes, custom fields, shared
// world settings, relationship-graph styles and affinity, the group-chat tables.
// Nearly every column addition accepts a column that exists already, so these
// steps can meet a database that has it.
#include <sqlite3.h>
#include <fmt/core.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "migrations/step_helpers.h"

namespace mirelo {

namespace {

// Used only to word the error for a heights value of the wrong type; the default branch covers
// SQLITE_BLOB, the one type code left.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_NULL: return "NULL";
    default: return "BLOB";
  }
}

// Cells in one chunk, and so also its old length in bytes; the 16-bit form takes 2 * kCells =
// 2048.
constexpr size_t kCells = 1024;
// Well within the default page cache: a chunk row takes about one page.
constexpr int64_t kRowsPerBatch = 64;

}  // namespace

// SQLite cannot bind a table name as a parameter, so it has to be put into the SQL text; the enum
// limits it to these two literals.
const char* chunk_table_name(ChunkTable table) {
  return table == ChunkTable::kMapChunks ? "map_chunks" : "map_chunks_backup";
}

// The length of a BLOB tells which form it is in, so a second pass over a converted table changes
// nothing. Rows rewritten before an error are undone by the runner's rollback, not here.
StepResult reencode_heights(Connection& tx, ChunkTable table) {
  const char* name = chunk_table_name(table);
  // Rows are read a batch at a time before any of them is rewritten, so their
  // pages are still in the page cache when they are.
  auto select = tx.prepare(fmt::format("SELECT rowid, heights FROM {} WHERE rowid >= ?1 ORDER BY rowid LIMIT ?2", name));
  // Both statements are prepared once and reused through reset for each batch and each row.
  if (!select) return std::unexpected(std::move(select.error()));
  auto update = tx.prepare(fmt::format("UPDATE {} SET heights = ?1 WHERE rowid = ?2", name));
  if (!update) return std::unexpected(std::move(update.error()));
  std::vector<std::pair<int64_t, std::string>> rows;
  // One buffer serves all rows. The cell loop overwrites all 2048 bytes, so nothing of the
  // previous chunk remains.
  std::string wide(2 * kCells, '\0');
  // Starts at the lowest possible rowid because SQLite allows negative ones. Each later batch
  // starts just after the last rowid read.
  for (int64_t from = INT64_MIN;;) {
    rows.clear();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come first.
    select->reset();
    if (auto b = select->bind(1, from); !b) return b;
    if (auto b = select->bind(2, kRowsPerBatch); !b) return b;
    // Runs until the SELECT reports its end, so no read is still open on the table when the
    // updates begin.
    for (;;) {
      auto row = select->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      int type = select->column_type(1);
      // A BLOB column in SQLite does not force the type, and a text of 1024 bytes would pass the
      // length check below, so the type is tested first.
      if (type != SQLITE_BLOB) {
        return std::unexpected(fmt::format("{} rowid={} heights is {}, not a BLOB", name, select->column_int64(0),
                                           type_name(type)));
      }
      rows.emplace_back(select->column_int64(0), select->column_blob(1));
    }
    // Also the way out for an empty table. With 130 rows the batches hold 64, 64 and 2, and the
    // fourth comes back empty.
    if (rows.empty()) return {};

    for (const auto& [rowid, heights] : rows) {
      if (heights.size() == 2 * kCells) continue;  // already 16-bit
      // Any other length leaves the cell layout unknown, so the step fails with the table, rowid
      // and length instead of cutting or padding the data.
      if (heights.size() != kCells) {
        return std::unexpected(fmt::format("{} rowid={} heights 长度异常：{}，既非 1024(i8) 也非 2048(i16)，迁移中止",
                                           name, rowid, heights.size()));
      }
      for (size_t i = 0; i < kCells; ++i) {
        // The int8_t cast comes first because plain char may be unsigned. Byte 0xFB is -5 and
        // widens to 0xFFFB, stored as FB FF; without the cast it could turn into 251. Height 100
        // is stored as 64 00.
        auto h = static_cast<int16_t>(static_cast<int8_t>(heights[i]));  // sign extension, no scaling
        auto bits = static_cast<uint16_t>(h);
        // Shifts and masks put the low byte first whatever the byte order of the machine.
        wide[2 * i] = static_cast<char>(bits & 0xFF);
        wide[2 * i + 1] = static_cast<char>(bits >> 8);
      }
      update->reset();
      // Bound as a BLOB so that the stored type still passes the check above if the table is
      // walked again. The buffer stays untouched until run has finished.
      if (auto b = update->bind_blob(1, wide); !b) return b;
      if (auto b = update->bind(2, rowid); !b) return b;
      if (auto r = update->run(); !r) return r;
    }
    // Adding 1 to the largest rowid would overflow a signed integer, which is undefined; no row
    // can follow it anyway.
    if (rows.back().first == INT64_MAX) return {};
    // The updates leave rowids alone, so going on from the last one plus 1 neither skips a row nor
    // reads one twice.
    from = rows.back().first + 1;
  }
}

// The scale columns give existing maps 1.0 and 0.35. The height data follows in the same
// transaction, so a chunk of odd length takes the new columns back as well.
StepResult migrate_v21(Connection& tx) {
  if (auto r = add_column_if_missing(tx, "ALTER TABLE maps ADD COLUMN hypso_scale REAL NOT NULL DEFAULT 1.0"); !r)
    return r;
  if (auto r = add_column_if_missing(tx, "ALTER TABLE maps ADD COLUMN height_scale_3d REAL NOT NULL DEFAULT 0.35"); !r)
    return r;
  if (auto r = reencode_heights(tx, ChunkTable::kMapChunks); !r) return r;
  // The backup table is converted too, so that both tables hold heights of the same width once the
  // step commits.
  return reencode_heights(tx, ChunkTable::kMapChunksBackup);
}

// Pins stored before this step get a NULL oc_id. The index names the new column, so it can only be
// created after it.
StepResult migrate_v22(Connection& tx) {
  if (auto r = add_column_if_missing(tx, "ALTER TABLE map_pins ADD COLUMN oc_id TEXT NULL"); !r) return r;
  return tx.exec("CREATE INDEX IF NOT EXISTS idx_map_pins_map_oc ON map_pins(map_id, oc_id);");
}

// The index ends in id, which gives entries with equal sort_order a fixed order. The default fills
// updated_at on insert only; a later edit has to set it itself.
StepResult migrate_v23(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS oc_histories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    summary TEXT NOT NULL DEFAULT '',
    summary_source TEXT NOT NULL DEFAULT 'manual',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_oc_histories_user ON oc_histories(user_id, sort_order, id);
)sql");
}

// Messages stored before this step read as 0.
StepResult migrate_v24(Connection& tx) {
  return add_column_if_missing(tx, "ALTER TABLE chat_history ADD COLUMN authored_by_user INTEGER NOT NULL DEFAULT 0");
}

// moment_id has no foreign key, so deleting a moment does not delete its comments. The index
// returns a moment's comments by time, with id settling equal timestamps.
StepResult migrate_v25(Connection& tx) {
  if (auto r = add_column_if_missing(tx, "ALTER TABLE moments ADD COLUMN user_liked INTEGER NOT NULL DEFAULT 0"); !r)
    return r;
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS moment_comments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    moment_id INTEGER NOT NULL,
    author_type TEXT NOT NULL,
    author_name TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_moment_comments_moment ON moment_comments(moment_id, created_at, id);
)sql");
}

// member_ids is one text column, so SQLite cannot check that the members it lists exist.
StepResult migrate_v26(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS memory_scenes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    title TEXT NOT NULL,
    summary TEXT NOT NULL,
    member_ids TEXT NOT NULL,
    importance_score INTEGER NOT NULL DEFAULT 5,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_memory_scenes_user ON memory_scenes(user_id, id);
)sql");
}

// length() counts characters of a text, not bytes, so a name of 30 Chinese characters passes. The
// limits hold for oc_custom_fields only: what fields_json carries is not checked against them.
// Templates have no user_id and so belong to no single OC.
StepResult migrate_v27(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS oc_custom_fields (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL CHECK(length(name) <= 30),
    value TEXT NOT NULL DEFAULT '' CHECK(length(value) <= 20000),
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_oc_custom_fields_user ON oc_custom_fields(user_id, sort_order, id);
CREATE TABLE IF NOT EXISTS field_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    fields_json TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql");
}

StepResult migrate_v28(Connection& tx) {
  return add_column_if_missing(tx, "ALTER TABLE worlds ADD COLUMN shared_setting TEXT NOT NULL DEFAULT ''");
}

// Each column has its own call, so a database that has only the first still gets the second.
StepResult migrate_v29(Connection& tx) {
  if (auto r = add_column_if_missing(tx, "ALTER TABLE rel_edges ADD COLUMN reverse_label TEXT NOT NULL DEFAULT ''"); !r)
    return r;
  return add_column_if_missing(tx, "ALTER TABLE rel_edges ADD COLUMN reverse_summary TEXT NOT NULL DEFAULT ''");
}

// A node's style is keyed by world, type and id, so the same id may occur under two types.
// rel_graph_style holds at most one row per world.
StepResult migrate_v30(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS rel_node_style (
    world_id TEXT NOT NULL,
    node_type TEXT NOT NULL,
    node_id TEXT NOT NULL,
    image_file TEXT NOT NULL DEFAULT '',
    ring_color TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (world_id, node_type, node_id)
);
CREATE TABLE IF NOT EXISTS rel_graph_style (
    world_id TEXT PRIMARY KEY,
    bg_image_file TEXT NOT NULL DEFAULT '',
    bg_frosted INTEGER NOT NULL DEFAULT 1,
    bg_blur INTEGER NOT NULL DEFAULT 10
);
)sql");
}

// A group without a world must have canon 0: (NULL, 1) is refused, (NULL, 0) passes. oc_a < oc_b
// stores each pair once and rules out a pair of an OC with itself, so a writer must sort the two
// ids first: "b", "a" goes in as "a", "b".
StepResult migrate_v32(Connection& tx) {
  if (auto r = tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS groups (
    group_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    world_id TEXT,
    canon INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CHECK (world_id IS NOT NULL OR canon = 0)
);
CREATE TABLE IF NOT EXISTS group_members (
    group_id TEXT NOT NULL,
    member_type TEXT NOT NULL,
    member_id TEXT NOT NULL,
    joined_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (group_id, member_type, member_id),
    CHECK (member_type IN ('user','oc'))
);
CREATE TABLE IF NOT EXISTS group_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id TEXT NOT NULL,
    author_type TEXT NOT NULL,
    author_id TEXT NOT NULL,
    content TEXT NOT NULL,
    msg_type TEXT NOT NULL DEFAULT 'text',
    timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    is_backfill INTEGER NOT NULL DEFAULT 0,
    used_fallback INTEGER NOT NULL DEFAULT 0,
    CHECK (author_type IN ('user','oc'))
);
CREATE INDEX IF NOT EXISTS idx_group_messages_gid_ts ON group_messages(group_id, timestamp, id);
CREATE TABLE IF NOT EXISTS group_relations (
    group_id TEXT NOT NULL,
    oc_a TEXT NOT NULL,
    oc_b TEXT NOT NULL,
    affinity REAL NOT NULL DEFAULT 50,
    summary TEXT NOT NULL DEFAULT '',
    pending_suggestion TEXT,
    rejected_log TEXT NOT NULL DEFAULT '[]',
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (group_id, oc_a, oc_b),
    CHECK (oc_a < oc_b)
);
CREATE TABLE IF NOT EXISTS group_memories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id TEXT NOT NULL,
    oc_id TEXT NOT NULL,
    memory_content TEXT NOT NULL,
    tags TEXT,
    importance_score INTEGER NOT NULL DEFAULT 5,
    speaker TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
)sql");
      !r)
    return r;
  // Both columns are nullable, so existing memories read NULL. The full-text triggers of step 14
  // name only id, memory_content and tags, so they go on working unchanged.
  if (auto r = add_column_if_missing(tx, "ALTER TABLE long_term_memory ADD COLUMN source_group_id TEXT"); !r) return r;
  return add_column_if_missing(tx, "ALTER TABLE long_term_memory ADD COLUMN source_speaker TEXT");
}

// Existing edges start at 50, the same default that group_relations gives its affinity.
StepResult migrate_v33(Connection& tx) {
  return add_column_if_missing(tx, "ALTER TABLE rel_edges ADD COLUMN affinity REAL NOT NULL DEFAULT 50");
}

}  // namespace mirelo
