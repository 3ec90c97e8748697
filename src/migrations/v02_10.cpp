// Steps 2 to 10: offline events, moments, status tags, message shapes, the OC
// registry with its per-OC settings prefix, unique display names, the message queue.
#include <fmt/core.h>

#include "migrations/step_helpers.h"

namespace mirelo {

// IF NOT EXISTS lets the step pass on a database that already has the table, but such a table
// keeps the columns it has. parent_event_id carries no foreign key, so SQLite does not check that
// the parent row exists.
StepResult migrate_v02(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS event_graph (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    event_text TEXT NOT NULL,
    parent_event_id INTEGER,
    status TEXT NOT NULL DEFAULT 'open',
    npc_involved TEXT,
    event_type TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_event_graph_uid_status ON event_graph(user_id, status, created_at DESC);
)sql");
}

// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default; rows already
// stored then read as 'visible'. A column that exists already fails this step.
StepResult migrate_v03(Connection& tx) {
  return tx.exec("ALTER TABLE event_graph ADD COLUMN visibility TEXT NOT NULL DEFAULT 'visible';");
}

StepResult migrate_v04(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS moments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    author_type TEXT NOT NULL,
    author_id TEXT,
    author_name TEXT NOT NULL,
    text_content TEXT NOT NULL,
    image_prompt TEXT,
    image_path TEXT,
    image_status TEXT NOT NULL DEFAULT 'none',
    posted_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_moments_uid_time ON moments(user_id, posted_at DESC);
)sql");
}

StepResult migrate_v05(Connection& tx) {
  return tx.exec(R"sql(
ALTER TABLE emotion_state ADD COLUMN physical_tag TEXT NOT NULL DEFAULT '';
ALTER TABLE emotion_state ADD COLUMN needs_tag TEXT NOT NULL DEFAULT '';
)sql");
}

// image_path stays nullable, so older messages read NULL there, while the other three columns give
// them 'text', 'none' and 0.
StepResult migrate_v06(Connection& tx) {
  return tx.exec(R"sql(
ALTER TABLE chat_history ADD COLUMN msg_type TEXT NOT NULL DEFAULT 'text';
ALTER TABLE chat_history ADD COLUMN image_path TEXT;
ALTER TABLE chat_history ADD COLUMN image_status TEXT NOT NULL DEFAULT 'none';
ALTER TABLE chat_history ADD COLUMN used_fallback INTEGER NOT NULL DEFAULT 0;
)sql");
}

// The single OC of older builds becomes OC "default", and the settings that belong
// to one OC move under its "default:" prefix.
StepResult migrate_v07(Connection& tx) {
  // The registry row is copied from the 'default' persona; without one the registry stays empty,
  // yet active_oc_id is still set. The plain INSERT fails on the primary key if 'default' is
  // registered already. The key list decides what moves: 'pet_scale' becomes 'default:pet_scale',
  // and a key not listed stays global.
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS oc_registry (
    oc_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    last_active_at DATETIME
);
INSERT INTO oc_registry (oc_id, display_name) SELECT user_id, oc_name FROM oc_personas WHERE user_id = 'default';
INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'default');
UPDATE app_meta SET key = 'default:' || key WHERE key IN (
    'last_close_time', 'last_read_message_id', 'last_quip_refresh_at', 'quip_refresh_in_progress',
    'quip_refresh_cursor', 'quip_refresh_started_at', 'npc_generation_mode', 'npc_max_active',
    'vrm_model_path', 'pet_scale'
);
)sql");
}

// Moments stored earlier read as '[]', an empty JSON array, so a reader can parse the column
// without a NULL case.
StepResult migrate_v08(Connection& tx) {
  return tx.exec("ALTER TABLE moments ADD COLUMN likes_json TEXT NOT NULL DEFAULT '[]';");
}

namespace {

// Holds its own copies of the columns, because the statement they came from is gone before the row
// is renamed.
struct Duplicate {
  std::string name;
  int64_t rowid;
  std::string oc_id;
};

// The row with the smallest rowid whose name an earlier row already carries.
std::expected<std::optional<Duplicate>, std::string> first_duplicate(Connection& tx) {
  // The earliest holder of a name has no smaller rowid to match, so it never appears here and
  // keeps its name. The comparison is exact: "Mia" and "mia" do not count as duplicates.
  auto stmt = tx.prepare(
      "SELECT display_name, rowid, oc_id FROM oc_registry a WHERE EXISTS (SELECT 1 FROM oc_registry b "
      "WHERE b.display_name = a.display_name AND b.rowid < a.rowid) ORDER BY rowid LIMIT 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // An empty optional means no duplicates are left; a database error travels in the outer expected
  // instead.
  if (!*row) return std::nullopt;
  return Duplicate{stmt->column_text(0), stmt->column_int64(1), stmt->column_text(2)};
}

std::expected<bool, std::string> name_taken(Connection& tx, const std::string& name) {
  auto taken = query_int(tx, "SELECT COUNT(*) > 0 FROM oc_registry WHERE display_name = ?1", name);
  if (!taken) return std::unexpected(std::move(taken.error()));
  return *taken != 0;
}

}  // namespace

// Each later holder of a repeated display name gets "name (n)" with the first free
// n from 2; the persona's name follows its registry row.  Then the index can be
// unique.
StepResult migrate_v09(Connection& tx) {
  // The query runs afresh after each rename. A pass gives one row a name that no row holds, so the
  // number of duplicates falls by one and the loop ends.
  for (;;) {
    auto dup = first_duplicate(tx);
    if (!dup) return std::unexpected(std::move(dup.error()));
    if (!*dup) break;
    std::string candidate;
    // With "Mia", "Mia (2)" and "Mia" in rowid order, the third row finds "Mia (2)" taken and
    // becomes "Mia (3)".
    for (int64_t n = 2;; ++n) {
      candidate = fmt::format("{} ({})", (*dup)->name, n);
      auto taken = name_taken(tx, candidate);
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (!*taken) break;
    }
    if (auto r = run_bound(tx, "UPDATE oc_registry SET display_name = ?1 WHERE rowid = ?2", candidate,
                           (*dup)->rowid);
        !r)
      return r;
    // An OC without a persona row matches nothing here, which is no failure because run_bound
    // drops the change count.
    if (auto r = run_bound(tx, "UPDATE oc_personas SET oc_name = ?1 WHERE user_id = ?2", candidate,
                           (*dup)->oc_id);
        !r)
      return r;
  }
  return tx.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_oc_registry_display_name ON oc_registry(display_name);");
}

// No IF NOT EXISTS here, so a message_queue that exists already fails the step. The partial unique
// index allows one 'pending' or 'settling' row per user_id; rows with another status are outside
// it and may pile up.
StepResult migrate_v10(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE message_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    scheduled_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    scene_tag TEXT NOT NULL DEFAULT '',
    cutoff_message_id INTEGER NOT NULL DEFAULT 0,
    settling_at TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX idx_queue_one_active ON message_queue(user_id) WHERE status IN ('pending','settling');
CREATE INDEX idx_queue_status ON message_queue(status);
)sql");
}

}  // namespace mirelo
