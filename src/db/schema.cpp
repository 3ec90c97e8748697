/*
 * Brings a database to the base schema and fills it with first-run data. init_schema drives
 * everything on one connection: it creates the base tables, adds the later columns, creates the
 * remaining tables, moves the persona's NPC list into the NPC tables, and finally fills an empty
 * quip pool. The order matters, because the NPC step reads a column that only the ALTER statements
 * add and writes to tables created just before it. A row in app_meta records that the NPC step is
 * done, while the quip step looks only at the row count. Errors travel back as text, except those
 * of the ALTER statements, which are dropped.
 */
#include "db/schema.h"

#include <array>
#include <iterator>

#include "base/json_record.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "db/npc.h"

namespace mirelo {
namespace {

// The rows come from the included list, and their order here is the order in which they are
// inserted.
constexpr QuipSeed kDefaultQuips[] = {
#include "db/quip_seed.inc"
};
// Adding or losing a row in the included list stops the build until this count is changed with it.
static_assert(std::size(kDefaultQuips) == 150);

// IF NOT EXISTS leaves an existing table as it is, so editing a column here reaches only new
// databases. A new column belongs in kAddedColumns, which new databases run through as well. In
// oc_personas and emotion_state user_id is the primary key, so each OC has at most one row there.
constexpr const char* kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS oc_personas (
    user_id TEXT PRIMARY KEY,
    oc_name TEXT NOT NULL,
    core_personality TEXT NOT NULL,
    background_story TEXT,
    speaking_style TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS chat_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_chat_uid_time ON chat_history(user_id, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_chat_uid_role ON chat_history(user_id, role);
CREATE TABLE IF NOT EXISTS long_term_memory (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    memory_content TEXT NOT NULL,
    tags TEXT,
    importance_score INTEGER DEFAULT 5,
    embedding BLOB DEFAULT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_memory_uid_importance ON long_term_memory(user_id, importance_score DESC);
CREATE TABLE IF NOT EXISTS emotion_state (
    user_id TEXT PRIMARY KEY,
    current_mood TEXT NOT NULL DEFAULT 'neutral',
    mood_score INTEGER DEFAULT 50,
    clingy_flag INTEGER DEFAULT 0,
    grumpy_flag INTEGER DEFAULT 0,
    last_updated TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS quip_pool (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    scene_tag TEXT NOT NULL,
    mood TEXT NOT NULL,
    content TEXT NOT NULL,
    generated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS app_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Columns the base tables gained after their first release; on an up-to-date
// database each fails because the column exists, which is expected.
constexpr std::array<const char*, 10> kAddedColumns = {
    "ALTER TABLE emotion_state ADD COLUMN v_score REAL DEFAULT 50.0",
    "ALTER TABLE emotion_state ADD COLUMN a_score REAL DEFAULT 45.0",
    "ALTER TABLE emotion_state ADD COLUMN last_return_at TEXT DEFAULT ''",
    "ALTER TABLE oc_personas ADD COLUMN daily_schedule TEXT DEFAULT '{}'",
    "ALTER TABLE oc_personas ADD COLUMN world_type TEXT DEFAULT '现实'",
    "ALTER TABLE oc_personas ADD COLUMN world_description TEXT DEFAULT ''",
    "ALTER TABLE oc_personas ADD COLUMN oc_location TEXT DEFAULT ''",
    "ALTER TABLE oc_personas ADD COLUMN communication_theme TEXT DEFAULT '默认'",
    "ALTER TABLE oc_personas ADD COLUMN npc_relationships TEXT DEFAULT '[]'",
    "ALTER TABLE oc_personas ADD COLUMN schedule_description TEXT DEFAULT ''",
};

// An insert must supply both ends of the offline span, as neither has a default; delivered starts
// at 0.
constexpr const char* kOfflineEvents = R"sql(
CREATE TABLE IF NOT EXISTS offline_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    generated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    offline_start DATETIME NOT NULL,
    offline_end DATETIME NOT NULL,
    events TEXT NOT NULL,
    delivered INTEGER DEFAULT 0
);
)sql";

// quip_id is a plain number without a foreign key, so removing a quip leaves its history rows in
// place.
constexpr const char* kQuipHistory = R"sql(
CREATE TABLE IF NOT EXISTS quip_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    quip_id INTEGER NOT NULL,
    scene_tag TEXT NOT NULL,
    shown_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql";

// npc_profiles takes its text id from the caller instead of counting up, and the other tables
// refer to it through npc_id without a foreign key. UNIQUE(user_id, npc_id) keeps one relation row
// per OC and NPC. The seeding gives only those two columns and relies on the defaults for the
// rest.
constexpr const char* kNpcTables = R"sql(
CREATE TABLE IF NOT EXISTS npc_profiles (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    npc_name TEXT NOT NULL,
    personality TEXT NOT NULL,
    role TEXT NOT NULL,
    world_context TEXT DEFAULT '',
    first_seen_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_seen_at TIMESTAMP,
    active INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS npc_rel_state (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    npc_id TEXT NOT NULL,
    affinity INTEGER DEFAULT 50,
    tension INTEGER DEFAULT 0,
    last_event TEXT DEFAULT '',
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(user_id, npc_id)
);
CREATE TABLE IF NOT EXISTS npc_memories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    npc_id TEXT NOT NULL,
    event_summary TEXT NOT NULL,
    event_type TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS npc_pending (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    descriptor TEXT NOT NULL,
    appearance_count INTEGER DEFAULT 1,
    first_event_id INTEGER,
    last_event_id INTEGER,
    promoted_to TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
)sql";

// The unique key respects the order of the pair: for one OC, (A, B) and (B, A) are two separate
// rows, while a second (A, B) conflicts.
constexpr const char* kNpcNpcRel = R"sql(
CREATE TABLE IF NOT EXISTS npc_npc_rel (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    npc_a_id TEXT NOT NULL,
    npc_b_id TEXT NOT NULL,
    relation TEXT NOT NULL,
    source_event TEXT DEFAULT '',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(user_id, npc_a_id, npc_b_id)
);
)sql";

// Prepares, binds and runs one statement, handing back the first error. The arguments stand in the
// order of the placeholders, ?1 first. The statement is prepared anew on every call, so the quip
// loop keeps its own instead.
template <typename... Args>
std::expected<void, std::string> run_with(Connection& conn, const char* sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind_all(args...); !b) return b;
  return stmt->run();
}

}  // namespace

// The span points at a static array and stays valid for the whole run of the program.
std::span<const QuipSeed> default_quips() { return kDefaultQuips; }

// One prepared statement serves all the rows, so the SQL is parsed once rather than 150 times. No
// transaction is opened here.
std::expected<void, std::string> seed_default_quips(Connection& conn, std::string_view oc_id) {
  auto stmt = conn.prepare("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (const QuipSeed& q : kDefaultQuips) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before bind_all.
    stmt->reset();
    if (auto b = stmt->bind_all(oc_id, q.scene_tag, q.mood, q.content); !b) return b;
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

// Counts the rows of all OCs together, so quips of any one OC are enough to make the pool count as
// filled.
std::expected<int64_t, std::string> count_quip_pool(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM quip_pool");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

// Keeps three outcomes apart: an error when the query fails, an empty optional when the key has no
// row, and otherwise the stored text.
std::expected<std::optional<std::string>, std::string> read_npc_seed_flag(Connection& conn) {
  auto stmt = conn.prepare("SELECT value FROM app_meta WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, kNpcSeedMigratedKey); !b) return std::unexpected(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

// The key is the primary key of app_meta, so a repeated call replaces the row instead of failing.
// init_schema compares the value with exactly this text.
std::expected<void, std::string> mark_npc_seed_done(Connection& conn) {
  return run_with(conn, "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)", kNpcSeedMigratedKey,
                  std::string_view("true"));
}

std::expected<void, std::string> seed_npcs_from_personas(Connection& conn) {
  constexpr std::string_view kOc = "default";
  std::optional<std::string> text;
  {
    // The inner block ends the life of the read statement before the inserts begin.
    auto stmt = conn.prepare("SELECT npc_relationships FROM oc_personas WHERE user_id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind(1, kOc); !b) return b;
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A NULL column leaves text unset, just like a missing persona row, and both end the work as a
    // success.
    if (*row && !stmt->column_is_null(0)) text = stmt->column_text(0);
  }
  if (!text) return {};
  // A list that does not read is left in its column and never looked at again.
  std::vector<SeedNpc> npcs = read_seed_npcs(*text);
  // This counts as success too, so init_schema goes on to set the flag.
  if (npcs.empty()) return {};

  for (const SeedNpc& npc : npcs) {
    std::string_view name = trim_ws(npc.name);
    // A name of white space only drops the whole entry: no profile, relation or memory.
    if (name.empty()) continue;
    // Made here rather than by the database because the profile, relation and memory rows must
    // share it.
    std::string id = new_uuid_v4();
    // The relationship text of the old list becomes the role column.
    auto r = run_with(conn,
                      "INSERT OR IGNORE INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)",
                      std::string_view(id), kOc, name, trim_ws(npc.personality), trim_ws(npc.relationship));
    if (!r) return r;
    r = run_with(conn, "INSERT OR IGNORE INTO npc_rel_state (user_id, npc_id) VALUES (?1, ?2)", kOc,
                 std::string_view(id));
    if (!r) return r;
    if (npc.shared_experience) {
      std::string_view shared = trim_ws(*npc.shared_experience);
      // A memory row is written only when the shared experience is present and not blank.
      if (!shared.empty()) {
        r = run_with(conn,
                     "INSERT INTO npc_memories (user_id, npc_id, event_summary, event_type)\n"
                     "VALUES (?1, ?2, ?3, 'encounter')",
                     kOc, std::string_view(id), shared);
        if (!r) return r;
      }
    }
  }
  log_info("npc", "种子迁移完成，迁移 {} 个 NPC", npcs.size());
  return {};
}

std::expected<void, std::string> init_schema(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = conn->exec(kBaseTables); !r) return r;
  // Must follow the base tables, which these statements alter, and precede the seeding, which
  // reads npc_relationships.
  for (const char* sql : kAddedColumns) (void)conn->exec(sql);
  for (const char* batch : {kOfflineEvents, kQuipHistory, kNpcTables, kNpcNpcRel}) {
    if (auto r = conn->exec(batch); !r) return r;
  }
  auto flag = read_npc_seed_flag(*conn);
  if (!flag) return std::unexpected(std::move(flag.error()));
  // A missing row compares unequal as well, so anything but "true" starts the seeding. The flag is
  // written only after the seeding succeeds; a failure leaves it unset and the next start tries
  // again.
  if (*flag != "true") {
    if (auto r = seed_npcs_from_personas(*conn); !r) return r;
    if (auto r = mark_npc_seed_done(*conn); !r) return r;
  }
  auto count = count_quip_pool(*conn);
  if (!count) return std::unexpected(std::move(count.error()));
  // A pool emptied later also counts 0, so the built-in quips return at the next start.
  if (*count == 0) {
    if (auto r = seed_default_quips(*conn, "default"); !r) return r;
  }
  return {};
}

}  // namespace mirelo
