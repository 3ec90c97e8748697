/*
 * Keeps text values by key in `app_meta`, with one path for callers that pass a database file and
 * one for callers that already hold a connection. The file path adds the secret handling: get_meta
 * decrypts after find_meta_on_conn, and set_meta encrypts before set_meta_on_conn, so the
 * connection functions move stored text exactly as it is. Per-OC settings share the same table,
 * and scoped_meta_key puts the active OC's id in front of their names. Errors travel back as text,
 * except in the active OC lookup, which falls back to a default.
 */
#include "db/meta.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/log.h"
#include "db/secret_meta.h"

namespace mirelo {
namespace {

constexpr const char* kSelectSql = "SELECT value FROM app_meta WHERE key = ?1";
constexpr const char* kUpsertSql = "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)";

// The size must match the list: with a larger number the spare entries would be empty views, and
// is_per_oc_key would then accept an empty key.
constexpr std::array<std::string_view, 24> kPerOcKeys = {
    "pet_scale",           "pet_style",
    "quiet_until",         "first_met_at",
    "pet_offset_x",        "pet_offset_y",
    "custom_prompt",       "messages_sent",
    "npc_max_active",      "vrm_model_path",
    "last_close_time",     "reply_delay_tier",
    "onboarding_stage",    "proactive_enabled",
    "proactive_cooldown",  "quip_refresh_cursor",
    "npc_generation_mode", "npc_graph_positions",
    "quiet_reply_pending", "last_read_message_id",
    "last_quip_refresh_at", "quip_refresh_started_at",
    "quip_refresh_in_progress", "last_real_interaction_at",
};


// Replaces a legacy plain secret only while the row still holds that same text,
// so a value written meanwhile by another caller is never overwritten with the
// older one.
std::expected<void, std::string> reencrypt_legacy(Connection& conn, std::string_view key, std::string_view legacy) {
  // When the row has changed in the meantime the UPDATE matches nothing, which still counts as
  // success; the caller returns the value it had read.
  auto sealed = encrypt_secret(legacy);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto stmt = conn.prepare("UPDATE app_meta SET value = ?1 WHERE key = ?2 AND value = ?3");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, *sealed); !b) return b;
  if (auto b = stmt->bind(2, key); !b) return b;
  if (auto b = stmt->bind(3, legacy); !b) return b;
  return stmt->run();
}

}  // namespace

bool is_secret_key(std::string_view key) {
  return key == "api_key" || key == "cloud_token" || key == "image_api_key";
}

std::expected<std::optional<std::string>, std::string> get_meta(const std::filesystem::path& db,
                                                                std::string_view key) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stored = find_meta_on_conn(*conn, key);
  // Three cases leave here unchanged: a failed read, a key without a row, and a key that is not
  // secret.
  if (!stored || !*stored || !is_secret_key(key)) return stored;
  DecryptedSecret secret = decrypt_secret(**stored);
  if (secret.was_plain) {
    // A failed write-back is only logged, because the value is already in hand. The row then still
    // holds the plain text, so the next read tries again.
    if (auto w = reencrypt_legacy(*conn, key, **stored); !w) {
      log_error("secret_store", "懒迁移重加密写回失败 key={}: {}", key, w.error());
    }
  }
  return std::optional<std::string>(std::move(secret.plain));
}

std::expected<void, std::string> set_meta(const std::filesystem::path& db, std::string_view key,
                                          std::string_view value) {
  std::string stored(value);
  if (is_secret_key(key)) {
    auto sealed = encrypt_secret(value);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    stored = std::move(*sealed);
  }
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return set_meta_on_conn(*conn, key, stored);
}

std::expected<void, std::string> delete_meta(const std::filesystem::path& db, std::string_view key) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = conn->prepare("DELETE FROM app_meta WHERE key = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, key); !b) return b;
  return stmt->run();
}

std::expected<int64_t, std::string> incr_meta_counter(const std::filesystem::path& db, std::string_view key) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return incr_meta_counter_on_conn(*conn, key);
}

std::expected<int64_t, std::string> incr_meta_counter_on_conn(Connection& conn, std::string_view key) {
  // Inside DO UPDATE, `value` is the text already stored, not the '1' offered by the INSERT. A
  // missing row becomes '1' and returns 1; a stored '41' is cast to 41, stored as '42' and
  // returned as 42.
  auto stmt = conn.prepare(
      "INSERT INTO app_meta (key, value) VALUES (?1, '1')\n"
      "         ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)\n"
      "         RETURNING CAST(value AS INTEGER)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, key); !b) return std::unexpected(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string(kNoRowsError));
  // Read before the run() below, while the statement still stands on its returned row.
  int64_t value = stmt->column_int64(0);
  // Finish the statement so the write is committed before the connection closes.
  if (auto done = stmt->run(); !done) return std::unexpected(std::move(done.error()));
  return value;
}

std::string oc_meta_key(std::string_view oc_id, std::string_view key) { return fmt::format("{}:{}", oc_id, key); }

namespace {
// The order of the tests matters: the optional may be looked at only once the read is known to
// have succeeded, and the string only once the optional holds one.
std::string active_or_default(std::expected<std::optional<std::string>, std::string> value) {
  if (!value || !*value || (*value)->empty()) return std::string(kDefaultOcId);
  return std::move(**value);
}
}  // namespace

std::string get_active_oc_id(const std::filesystem::path& db) { return active_or_default(get_meta(db, kActiveOcIdKey)); }

// Reads through the caller's connection, so inside a transaction it sees an active OC that was set
// there but not yet committed.
std::string get_active_oc_id(Connection& conn) { return active_or_default(find_meta_on_conn(conn, kActiveOcIdKey)); }

std::expected<std::string, std::string> get_meta_on_conn(Connection& conn, std::string_view key) {
  auto value = find_meta_on_conn(conn, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(std::string(kNoRowsError));
  return std::move(**value);
}

std::expected<std::optional<std::string>, std::string> find_meta_on_conn(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare(kSelectSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, key); !b) return std::unexpected(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

std::expected<void, std::string> set_meta_on_conn(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = conn.prepare(kUpsertSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, key); !b) return b;
  if (auto b = stmt->bind(2, value); !b) return b;
  return stmt->run();
}

bool is_per_oc_key(std::string_view key) {
  return std::find(kPerOcKeys.begin(), kPerOcKeys.end(), key) != kPerOcKeys.end();
}

// The active OC is looked up only for a per-OC key. With "alice" active, "pet_scale" becomes
// "alice:pet_scale". That result is not itself in the list, so passing it in again does not prefix
// it twice. The key stays tied to the OC active at this call, even if another becomes active
// before it is used.
std::string scoped_meta_key(const std::filesystem::path& db, std::string_view key) {
  if (!is_per_oc_key(key)) return std::string(key);
  return oc_meta_key(get_active_oc_id(db), key);
}

}  // namespace mirelo
