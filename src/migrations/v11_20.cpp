// Steps 11 to 20: persona columns, the retired-key clean-up, the memory full-text
// index, calendars, worlds (one per existing OC), the relationship graph and the
// map tables.
#include <fmt/core.h>

#include <optional>
#include <vector>

#include "base/random.h"
#include "migrations/step_helpers.h"

namespace mirelo {

// The three statements share one exec and the runner's transaction, so a failure in the last also
// takes back the first two columns.
StepResult migrate_v11(Connection& tx) {
  return tx.exec(R"sql(
ALTER TABLE oc_personas ADD COLUMN user_call TEXT NOT NULL DEFAULT '';
ALTER TABLE oc_personas ADD COLUMN relationship_origin TEXT NOT NULL DEFAULT '';
ALTER TABLE oc_personas ADD COLUMN taboo_topics TEXT NOT NULL DEFAULT '';
)sql");
}

// The retired key is written as character codes only, and guarded against coming
// back in any letter case.  The release hygiene after the run finishes the job
// (vacuum, log truncation) and turns the marker to 'complete'.
StepResult migrate_v12(Connection& tx) {
  // Must come before the DELETE: with it on, SQLite overwrites deleted content with zeros instead
  // of only freeing the space. It is a setting of the connection, so it outlasts this step.
  if (auto r = tx.exec("PRAGMA secure_delete=ON"); !r) return r;
  // lower() folds ASCII letters, so a single comparison removes the key in whatever case it was
  // stored.
  if (auto r = tx.exec("DELETE FROM app_meta WHERE lower(key) = char(114,49,56,95,109,111,100,101)"); !r)
    return r;
  // The triggers are created after the DELETE and test only NEW.key, so the marker row passes
  // them. ABORT undoes the statement that tried to write the key and leaves the surrounding
  // transaction open. OR REPLACE sets the marker back to 'pending' if one was there.
  return tx.exec(
      "CREATE TRIGGER IF NOT EXISTS app_meta_hygiene_insert BEFORE INSERT ON app_meta WHEN lower(NEW.key) = "
      "char(114,49,56,95,109,111,100,101) BEGIN SELECT RAISE(ABORT, 'retired metadata key'); END; "
      "CREATE TRIGGER IF NOT EXISTS app_meta_hygiene_update BEFORE UPDATE OF key, value ON app_meta WHEN "
      "lower(NEW.key) = char(114,49,56,95,109,111,100,101) BEGIN SELECT RAISE(ABORT, 'retired metadata key'); "
      "END; "
      "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('release_hygiene_v12', 'pending');");
}

StepResult migrate_v13(Connection& tx) {
  return tx.exec(R"sql(
ALTER TABLE oc_personas ADD COLUMN example_dialogue TEXT NOT NULL DEFAULT '';
ALTER TABLE oc_personas ADD COLUMN emotion_profile TEXT NOT NULL DEFAULT '';
ALTER TABLE oc_personas ADD COLUMN relationship_state TEXT NOT NULL DEFAULT '';
)sql");
}

// The index holds only prepared text (CJK characters spaced apart), and the
// 'delete' rows carry the same prepared text, or FTS5 would remove the wrong terms.
StepResult migrate_v14(Connection& tx) {
  // memory_fts is an external-content table: it keeps the terms and reads column text from
  // long_term_memory by id, so the triggers must mirror each change. An update removes the old
  // terms before it adds the new ones. The closing INSERT indexes the memories that predate the
  // triggers. mirelo_fts_prep is no SQLite built-in, so a connection that writes long_term_memory
  // needs it registered, or the triggers fail.
  return tx.exec(R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS memory_fts USING fts5(memory_content, tags, content='long_term_memory', content_rowid='id');
CREATE TRIGGER IF NOT EXISTS memory_fts_ai AFTER INSERT ON long_term_memory BEGIN
    INSERT INTO memory_fts(rowid, memory_content, tags)
    VALUES (new.id, mirelo_fts_prep(new.memory_content), mirelo_fts_prep(coalesce(new.tags, '')));
END;
CREATE TRIGGER IF NOT EXISTS memory_fts_ad AFTER DELETE ON long_term_memory BEGIN
    INSERT INTO memory_fts(memory_fts, rowid, memory_content, tags)
    VALUES ('delete', old.id, mirelo_fts_prep(old.memory_content), mirelo_fts_prep(coalesce(old.tags, '')));
END;
CREATE TRIGGER IF NOT EXISTS memory_fts_au AFTER UPDATE ON long_term_memory BEGIN
    INSERT INTO memory_fts(memory_fts, rowid, memory_content, tags)
    VALUES ('delete', old.id, mirelo_fts_prep(old.memory_content), mirelo_fts_prep(coalesce(old.tags, '')));
    INSERT INTO memory_fts(rowid, memory_content, tags)
    VALUES (new.id, mirelo_fts_prep(new.memory_content), mirelo_fts_prep(coalesce(new.tags, '')));
END;
INSERT INTO memory_fts(rowid, memory_content, tags)
    SELECT id, mirelo_fts_prep(memory_content), mirelo_fts_prep(coalesce(tags, '')) FROM long_term_memory;
)sql");
}

// time may be NULL while date may not, so an event can be stored with a day alone.
StepResult migrate_v15(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS user_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    date TEXT NOT NULL,
    time TEXT,
    text TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_user_events_date ON user_events(date);
)sql");
}

// The index leads with user_id, so it serves one OC's events by date but not a search by date
// alone.
StepResult migrate_v16(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS oc_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    date TEXT NOT NULL,
    time TEXT,
    text TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_oc_events_user_date ON oc_events(user_id, date);
)sql");
}

namespace {

// Owned copies, so that the list outlives the SELECT that filled it.
struct OcWithoutWorld {
  std::string oc_id;
  std::string display_name;
};

// The defaults match the column defaults of the worlds table and are what an OC without a persona
// row gets.
struct WorldFields {
  std::string type = "现实";
  std::string description;
};

// Reads the whole list before the caller writes anything. The caller sets world_id, the column
// this WHERE clause tests, and changing it under a running SELECT could disturb which rows come
// back.
std::expected<std::vector<OcWithoutWorld>, std::string> ocs_without_world(Connection& tx) {
  auto stmt = tx.prepare("SELECT oc_id, display_name FROM oc_registry WHERE world_id IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<OcWithoutWorld> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    out.push_back({stmt->column_text(0), stmt->column_text(1)});
  }
}

// A missing persona row is no error and leaves the defaults in place. The persona columns allow
// NULL but those of worlds do not, so each read hands over the field's default as its fallback.
std::expected<WorldFields, std::string> persona_world(Connection& tx, const std::string& oc_id) {
  auto stmt = prepare_bound(tx, "SELECT world_type, world_description FROM oc_personas WHERE user_id = ?1", oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  WorldFields fields;
  if (*row) {
    fields.type = read_text_or(*stmt, 0, fields.type);
    fields.description = read_text_or(*stmt, 1, fields.description);
  }
  return fields;
}

}  // namespace

// Every OC without a world gets one of its own, named after the OC and carrying
// the world fields its persona held until now.
StepResult migrate_v17(Connection& tx) {
  if (auto r = tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS worlds (
    world_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    world_type TEXT NOT NULL DEFAULT '现实',
    world_description TEXT NOT NULL DEFAULT '',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql");
      !r)
    return r;
  // A column that already exists (older schemas had the persona ones) is fine.
  if (auto r = add_column_if_missing(tx, "ALTER TABLE oc_registry ADD COLUMN world_id TEXT DEFAULT NULL"); !r) return r;
  // The persona columns must exist before persona_world selects them. When they are added here,
  // existing personas read as '现实' and an empty description.
  if (auto r = add_column_if_missing(tx, "ALTER TABLE oc_personas ADD COLUMN world_type TEXT DEFAULT '现实'"); !r)
    return r;
  if (auto r = add_column_if_missing(tx, "ALTER TABLE oc_personas ADD COLUMN world_description TEXT DEFAULT ''"); !r)
    return r;

  // Needs the world_id column added above. Only OCs whose world_id is NULL are listed, so one
  // already linked to a world keeps it.
  auto ocs = ocs_without_world(tx);
  if (!ocs) return std::unexpected(std::move(ocs.error()));
  for (const OcWithoutWorld& oc : *ocs) {
    auto fields = persona_world(tx, oc.oc_id);
    if (!fields) return std::unexpected(std::move(fields.error()));
    // A new id for each OC, so two OCs with identical world fields still get separate worlds.
    std::string world_id = new_uuid_v4();
    // "Mia" gives "Mia的世界". Nothing in the worlds table requires the name to be unique; world_id
    // alone identifies the row.
    std::string name = oc.display_name + "的世界";
    if (auto r = run_bound(tx,
                           "INSERT INTO worlds (world_id, name, world_type, world_description) VALUES (?1, ?2, "
                           "?3, ?4)",
                           world_id, name, fields->type, fields->description);
        !r)
      return r;
    // Links the OC to the row just inserted. Both writes sit in the runner's transaction, so a
    // failure here also takes the new world back. The persona's own fields are copied, not
    // cleared.
    if (auto r = run_bound(tx, "UPDATE oc_registry SET world_id = ?1 WHERE oc_id = ?2", world_id, oc.oc_id); !r)
      return r;
  }
  return {};
}

// An end of an edge is a type and an id together, so ids need be unique only within their type. No
// foreign key ties an edge to its nodes or its world: deleting a node leaves its edges in place.
// Only edge_id is unique, so two nodes can be joined by several edges.
StepResult migrate_v18(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS rel_light_nodes (
    node_id TEXT PRIMARY KEY,
    world_id TEXT NOT NULL,
    name TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS rel_edges (
    edge_id TEXT PRIMARY KEY,
    world_id TEXT NOT NULL,
    src_type TEXT NOT NULL,
    src_id TEXT NOT NULL,
    dst_type TEXT NOT NULL,
    dst_id TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    summary TEXT NOT NULL DEFAULT '',
    bidirectional INTEGER NOT NULL DEFAULT 0,
    color TEXT DEFAULT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_rel_edges_world ON rel_edges(world_id);
)sql");
}

// UNIQUE on world_id allows at most one map per world. A chunk is addressed by map_id, cx and cy,
// and the key rejects a second row for the same place. map_chunks must stay an ordinary rowid
// table, because step 21 walks it by rowid. The schema sets no length for heights; step 21 checks
// it.
StepResult migrate_v19(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS maps (
    map_id TEXT PRIMARY KEY,
    world_id TEXT NOT NULL UNIQUE,
    cell_km REAL NOT NULL DEFAULT 1.0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS map_chunks (
    map_id TEXT NOT NULL,
    cx INTEGER NOT NULL,
    cy INTEGER NOT NULL,
    heights BLOB NOT NULL,
    overlay BLOB NOT NULL,
    PRIMARY KEY (map_id, cx, cy)
);
CREATE TABLE IF NOT EXISTS map_palette (
    map_id TEXT NOT NULL,
    slot INTEGER NOT NULL,
    color TEXT NOT NULL,
    label TEXT NOT NULL,
    PRIMARY KEY (map_id, slot)
);
CREATE TABLE IF NOT EXISTS map_pins (
    pin_id TEXT PRIMARY KEY,
    map_id TEXT NOT NULL,
    cell_x INTEGER NOT NULL,
    cell_y INTEGER NOT NULL,
    name TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql");
}

// Has the same columns and key as map_chunks, which lets step 21 convert both tables with one
// routine. The table starts out empty here.
StepResult migrate_v20(Connection& tx) {
  return tx.exec(R"sql(
CREATE TABLE IF NOT EXISTS map_chunks_backup (
    map_id TEXT NOT NULL,
    cx INTEGER NOT NULL,
    cy INTEGER NOT NULL,
    heights BLOB NOT NULL,
    overlay BLOB NOT NULL,
    PRIMARY KEY (map_id, cx, cy)
);
)sql");
}

}  // namespace mirelo
