/*
 * Keeps two app_meta keys per OC, the onboarding stage and the time of the first meeting, and
 * works out day counts and anniversary lines from a meeting time. register_first_contact creates
 * the keys as a chat begins, and advance_onboarding_stage then moves the stage from "0" to "done"
 * while storing one answer per step. The backfill supplies missing keys for OCs that already have
 * user messages. Existing first_met_at values are not overwritten here.
 */
#include "db/onboarding.h"

#include <chrono>
#include <vector>

#include "base/log.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

// The user_id column is matched against an OC's id: callers in this file bind oc_id to it.
constexpr std::string_view kCountUserSql = "SELECT COUNT(*) FROM chat_history WHERE user_id=?1 AND role='user'";
constexpr std::string_view kKeyExistsSql = "SELECT EXISTS(SELECT 1 FROM app_meta WHERE key=?1)";

// One step: the value that must be stored now, the value that replaces it, and the oc_personas
// column that takes the answer.
struct StageStep {
  const char* stored;
  const char* next;
  const char* column;
};
// The position equals the stage number, since advance_onboarding_stage indexes by it. An answer at
// stage 1 goes to relationship_origin and moves "1" to "2".
constexpr StageStep kStages[] = {
    {"0", "1", "user_call"},
    {"1", "2", "relationship_origin"},
    {"2", "done", "taboo_topics"},
};

}  // namespace

std::expected<void, std::string> register_first_contact(Connection& conn, std::string_view oc_id) {
  auto n = query_int(conn, kCountUserSql, oc_id);
  if (!n) return std::unexpected(n.error());
  // The message just stored is already counted, so the first one gives 1. From 2 on, a missing
  // stage key is left missing here.
  if (*n < 2) {
    std::string stage_key = oc_meta_key(oc_id, kOnboardingStageKey);
    auto exists = query_int(conn, kKeyExistsSql, stage_key);
    if (!exists) return std::unexpected(exists.error());
    if (*exists == 0) {
      auto ins = exec_bound(conn, "INSERT INTO app_meta (key, value) VALUES (?1, '0')", stage_key);
      if (!ins) return std::unexpected(ins.error());
    }
  }
  // Runs whatever the count was; DO NOTHING keeps the time stored earlier, so later messages
  // cannot move the first meeting.
  auto ins = exec_bound(conn, "INSERT INTO app_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING",
                        oc_meta_key(oc_id, kFirstMetAtKey), now_utc_text());
  if (!ins) return std::unexpected(ins.error());
  return {};
}

std::expected<bool, std::string> advance_onboarding_stage(const std::filesystem::path& db,
                                                          std::string_view oc_id, int64_t stage,
                                                          std::string_view answer) {
  // Also keeps the index into kStages within its three entries, negative stages included.
  if (stage < 0 || stage > 2) return false;
  const StageStep& step = kStages[stage];
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto tx = Transaction::begin(*conn, TxMode::kDeferred);
  if (!tx) return std::unexpected(tx.error());
  // The old value in the WHERE clause lets one answer per stage through. If two arrive for stage
  // 1, the first turns "1" into "2"; the second matches no row and returns false before its answer
  // is stored.
  auto moved = exec_bound(*conn, "UPDATE app_meta SET value = ?1 WHERE key = ?2 AND value = ?3", step.next,
                          oc_meta_key(oc_id, kOnboardingStageKey), step.stored);
  if (!moved) return std::unexpected(moved.error());
  if (*moved == 0) return false;  // the guard rolls back the empty transaction
  // A column name cannot be a bound parameter, so it is joined into the text; it comes from the
  // constant table, while the answer is bound. Stage and answer share the transaction, so an error
  // here leaves the stage where it was.
  auto stored = exec_bound(*conn, std::string("UPDATE oc_personas SET ") + step.column +
                                      " = ?1 WHERE user_id = ?2",
                           answer, oc_id);
  if (!stored) return std::unexpected(stored.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

std::optional<int> get_onboarding_stage(const std::filesystem::path& db, std::string_view oc_id) {
  auto value = get_meta(db, oc_meta_key(oc_id, kOnboardingStageKey));
  // A read error, a missing key and "done" all end as none, so callers cannot tell a finished
  // onboarding from one not begun.
  if (!value || !*value) return std::nullopt;
  if (**value == "0") return 0;
  if (**value == "1") return 1;
  if (**value == "2") return 2;
  return std::nullopt;
}

std::expected<int64_t, std::string> backfill_onboarding_keys(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  std::vector<std::string> ids;
  {
    // The ids are gathered first and the block ends the statement, so no registry read is open
    // while the loop below inserts.
    auto stmt = conn->prepare("SELECT oc_id FROM oc_registry");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto id = read_text(*stmt, 0, "oc_id");
      if (!id) return std::unexpected(id.error());
      ids.push_back(std::move(*id));
    }
  }
  int64_t written = 0;
  for (const auto& id : ids) {
    std::string stage_key = oc_meta_key(id, kOnboardingStageKey);
    std::string met_key = oc_meta_key(id, kFirstMetAtKey);
    auto has_stage = query_int(*conn, kKeyExistsSql, stage_key);
    if (!has_stage) return std::unexpected(has_stage.error());
    auto has_met = query_int(*conn, kKeyExistsSql, met_key);
    if (!has_met) return std::unexpected(has_met.error());
    // Makes repeated runs harmless: an OC with both keys is passed over, and one with a single key
    // gets just the other.
    if (*has_stage != 0 && *has_met != 0) continue;

    auto stmt = prepare_bound(*conn, "SELECT MIN(timestamp) FROM chat_history WHERE user_id=?1 AND role='user'", id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // MIN without GROUP BY gives one row even when no message matches, with NULL in it; the NULL
    // test is what catches an OC without user messages.
    if (!*row || stmt->column_is_null(0)) continue;  // never wrote: onboarding starts later
    std::string earliest = stmt->column_text(0);
    // Drops the SELECT before the inserts, so its read does not stay open across them. The time
    // was copied into a string first, because SQLite's column text does not outlive the statement.
    stmt = Statement();

    // These OCs already have a chat, so they get 'done' and are not asked the questions. No
    // transaction spans the loop: keys written before a failure stay, and the next run fills in
    // the rest.
    if (*has_stage == 0) {
      auto ins = exec_bound(*conn, "INSERT INTO app_meta (key, value) VALUES (?1, 'done')", stage_key);
      if (!ins) return std::unexpected(ins.error());
      ++written;
    }
    if (*has_met == 0) {
      auto ins = exec_bound(*conn, "INSERT INTO app_meta (key, value) VALUES (?1, ?2)", met_key, earliest);
      if (!ins) return std::unexpected(ins.error());
      ++written;
    }
  }
  return written;
}

void sweep_onboarding_backfill(const std::filesystem::path& db) {
  auto written = backfill_onboarding_keys(db);
  if (!written)
    log_error("sweep", "入境登记存量回填失败: {}", written.error());
  else if (*written > 0)
    log_info("sweep", "入境登记存量回填 {} 个键（first_met_at/onboarding_stage）", *written);
}

std::expected<int64_t, std::string> count_user_messages(const std::filesystem::path& db,
                                                        std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return query_int(*conn, kCountUserSql, oc_id);
}

std::optional<int64_t> days_since_first_met(std::string_view first_met_at, TimePoint now_utc) {
  auto met = parse_utc(first_met_at, kDateTimeFmt);
  if (!met) return std::nullopt;
  // Counts local calendar dates, not spans of 24 hours. Met on 1 March and asked on 7 March gives
  // 6 + 1 = 7, the value anniversary_hint takes for its day-7 line.
  return days_between(local_date(*met), local_date(now_utc)) + 1;
}

std::optional<std::string> anniversary_hint(std::string_view first_met_at, TimePoint now_utc,
                                            int64_t day_number) {
  // These days are decided by day_number alone, before first_met_at is parsed, and they win over
  // the yearly line.
  switch (day_number) {
    case 7:
      return "今天是你们认识的第7天。如果自然，可以提一句，但别太刻意，不必用力铺陈。";
    case 30:
      return "今天是你们认识的第30天，是个小小的节点。愿意的话可以自然地提一句或表达点心意，不必大张旗鼓。";
    case 100:
      return "今天是你们认识的第100天，是个值得留意的日子。如果合适可以自然地表达一点在意，但不必刻意煽情。";
    default:
      break;
  }
  auto met = parse_utc(first_met_at, kDateTimeFmt);
  if (!met) return std::nullopt;
  using namespace std::chrono;
  year_month_day first = local_date(*met);
  year_month_day today = local_date(now_utc);
  // On the day of the meeting itself month and day match too; requiring a later date keeps the
  // yearly line for one year on or more.
  if (sys_days(today) <= sys_days(first)) return std::nullopt;
  bool same_day = today.month() == first.month() && today.day() == first.day();
  // A 29 February meeting is remembered on 28 February in common years.
  bool leap_stand_in = first.month() == February && first.day() == day{29} && !today.year().is_leap() &&
                       today.month() == February && today.day() == day{28};
  if (!same_day && !leap_stand_in) return std::nullopt;
  return "今天是你们认识的周年纪念日。如果自然，可以提一提这份陪伴，语气克制真诚就好，不必刻意煽情。";
}

}  // namespace mirelo
