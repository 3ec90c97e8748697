/*
 * Writes and reads an OC's rows in long_term_memory. Both save functions go through one helper
 * that looks for duplicates, inserts, and then tells the recall cache. The readers build their SQL
 * from a shared column list and turn each row into a MemoryItem through read_memory_item, so a
 * malformed row fails the whole call and not just that row. Writers hold a MemoryWrite around the
 * database change; if they leave without reporting to it, its destructor drops the OC's cached
 * entry and the next recall loads it again.
 */
#include "db/memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/core.h>
#include <fmt/format.h>

#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "db/groups.h"
#include "db/memory_cache.h"
#include "db/oc_registry.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/memory_texts.inc"

constexpr std::string_view kMemoryTag = "memory";

// Every row of a bound statement as a MemoryItem; the first row error fails all.
std::expected<std::vector<MemoryItem>, std::string> read_items(Statement& stmt) {
  std::vector<MemoryItem> items;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return items;
    auto item = read_memory_item(stmt);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
}

// The arguments are bound in order to ?1, ?2 and so on. The statement is local, so all rows are
// copied out before it ends.
template <typename... Args>
std::expected<std::vector<MemoryItem>, std::string> query_items(Connection& conn, std::string_view sql,
                                                                const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return read_items(*stmt);
}

// Out-of-range scores are pulled to the nearest end: 0 becomes 1, 15 becomes 10, 7 stays.
std::int32_t clamp_importance(std::int32_t importance) { return std::clamp(importance, 1, 10); }

// Duplicate handling and the insert shared by the two save functions.
std::expected<std::optional<std::int64_t>, std::string> save(const std::filesystem::path& db,
                                                             std::string_view oc_id, std::string_view content,
                                                             std::string_view tags, std::int32_t importance,
                                                             const std::optional<std::pair<std::string_view, std::string_view>>& group) {
  const bool quiet = group.has_value();
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  const std::int32_t clamped = clamp_importance(importance);
  // A memory is written only while its OC exists, and one born in a group
  // only while the group does too: the extraction that found it may end after
  // the user deleted the OC or dissolved the group.
  auto change = [&](auto&& statement) -> std::expected<int64_t, std::string> {
    return write_while_oc_exists(*conn, oc_id, [&](Connection& c) -> std::expected<int64_t, std::string> {
      // The group check comes before the statement inside the same callback, so a missing group
      // returns its error with nothing run.
      if (group)
        if (auto live = require_group(c, group->first); !live) return std::unexpected(std::move(live.error()));
      return statement(c);
    });
  };

  {
    // The exact test has to come before the containment test: a text also contains itself, and
    // would be skipped there without its importance being raised.
    auto stmt = prepare_bound(*conn,
                              "SELECT id, importance_score FROM long_term_memory WHERE user_id = ?1 AND "
                              "memory_content = ?2 LIMIT 1",
                              oc_id, content);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      const std::int64_t id = stmt->column_int64(0);
      if (stmt->column_type(1) != SQLITE_INTEGER) return std::unexpected(column_type_error(*stmt, 1, "importance_score"));
      // Kept at 64 bits, so a stored value outside the 32-bit range still compares correctly with
      // the clamped one.
      const std::int64_t stored = stmt->column_int64(1);
      // Importance only goes up. With 5 stored, a new 12 is clamped to 10 and written, while a new
      // 3 changes nothing.
      if (clamped > stored) {
        stmt->reset();  // ends the read before the write
        // Lives only for this block. If the update fails, it ends unreported and the OC's cache
        // entry is dropped instead of patched.
        MemoryWrite write(db, oc_id);
        auto up = change([&](Connection& c) {
          return exec_bound(c, "UPDATE long_term_memory SET importance_score = ?1 WHERE id = ?2",
                            std::int64_t{clamped}, id);
        });
        if (!up) return std::unexpected(std::move(up.error()));
        write.importance_set(id, clamped);
      }
      if (!quiet) log_info(kMemoryTag, kExactDuplicateLine);
      return std::nullopt;
    }
  }

  // A very short text would turn up inside many longer ones, so below 4 characters only the exact
  // test applies. The length limit is on the new text alone: a stored "tea" still blocks a new
  // "likes tea".
  if (char_count(content) >= 4) {
    // Both directions as plain substrings: the escapes make "%", "_" and "\"
    // match themselves.  A stored empty text is left out of the second test:
    // it is inside every text and would turn every later memory into a copy.
    auto contained = query_int(*conn,
                               "SELECT COUNT(*) > 0 FROM long_term_memory WHERE user_id = ?1 AND ( memory_content "
                               "LIKE '%' || ?2 || '%' ESCAPE '\\' OR ( memory_content <> '' AND ?3 LIKE '%' || "
                               "REPLACE(REPLACE(REPLACE(memory_content, '\\', '\\\\'), '%', '\\%'), '_', '\\_') || "
                               "'%' ESCAPE '\\' ) )",
                               oc_id, like_escape(content), content);
    // A failing check does not keep the memory out.
    if (contained && *contained != 0) {
      if (!quiet) log_info(kMemoryTag, kFuzzyDuplicateLine);
      return std::nullopt;
    }
  }

  // The checks above only read; the write and the cache's patch go in one turn.
  MemoryWrite write(db, oc_id);
  // Without a group, the two source columns are left out of the INSERT and take the table's
  // defaults.
  std::expected<int64_t, std::string> inserted = change([&](Connection& c) {
    return group ? exec_bound(c,
                              "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score, "
                              "source_group_id, source_speaker) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                              oc_id, content, tags, std::int64_t{clamped}, group->first, group->second)
                 : exec_bound(c,
                              "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score) VALUES "
                              "(?1, ?2, ?3, ?4)",
                              oc_id, content, tags, std::int64_t{clamped});
  });
  // Returning here leaves the write unreported, so the cache entry is discarded and not patched
  // with a row that was never stored.
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // The row id belongs to the connection that ran the INSERT, so it must be read from this one
  // before anything else is inserted on it.
  const std::int64_t id = conn->last_insert_rowid();

  // The cache needs the time the column default gave the row; without it the
  // write stays unreported and the OC is read afresh next time.
  auto stmt = prepare_bound(*conn, "SELECT created_at FROM long_term_memory WHERE id = ?1", id);
  // Failures from here on are not returned: the row is already written, and the caller still gets
  // its id.
  if (stmt) {
    auto row = stmt->step();
    if (row && *row && stmt->column_type(0) == SQLITE_TEXT) {
      // Holds the clamped importance, as the row does; the raw argument would make the cache
      // disagree with the table.
      MemoryItem item{id, std::string(content), std::string(tags), clamped, stmt->column_text(0), std::nullopt,
                      std::nullopt};
      // The comma joins both assignments into one statement under the if, so the two source fields
      // are set together or not at all.
      if (group) item.source_group_id = std::string(group->first), item.source_speaker = std::string(group->second);
      write.inserted(item);
    }
  }
  return id;
}

}  // namespace

// Reads by position through cols, so a query with extra or shifted columns can share it. The first
// bad column ends the read with its error, and no partly filled item gets out.
std::expected<MemoryItem, std::string> read_memory_item(const Statement& stmt, const MemoryItemColumns& cols) {
  MemoryItem item;
  item.id = stmt.column_int64(cols.id);
  auto content = read_utf8_text(stmt, cols.memory_content, "memory_content");
  if (!content) return std::unexpected(std::move(content.error()));
  item.memory_content = std::move(*content);
  auto tags = read_optional_utf8_text(stmt, cols.tags, "tags");
  if (!tags) return std::unexpected(std::move(tags.error()));
  // After this a NULL and an empty tags value look the same; a caller that must tell them apart
  // has to ask the statement, as the cache loader does.
  item.tags = tags->value_or("");
  if (stmt.column_type(cols.importance_score) != SQLITE_INTEGER)
    return std::unexpected(column_type_error(stmt, cols.importance_score, "importance_score"));
  const std::int64_t importance = stmt.column_int64(cols.importance_score);
  // Tested before the cast, which would otherwise silently change the number: 2147483648 is
  // rejected, not turned into a negative score.
  if (importance < std::numeric_limits<std::int32_t>::min() || importance > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(fmt::format("Integer {} out of range at index {}", importance, cols.importance_score));
  item.importance_score = static_cast<std::int32_t>(importance);
  auto created = read_utf8_text(stmt, cols.created_at, "created_at");
  if (!created) return std::unexpected(std::move(created.error()));
  item.created_at = std::move(*created);
  auto group = read_optional_utf8_text(stmt, cols.source_group_id, "source_group_id");
  if (!group) return std::unexpected(std::move(group.error()));
  item.source_group_id = std::move(*group);
  auto speaker = read_optional_utf8_text(stmt, cols.source_speaker, "source_speaker");
  if (!speaker) return std::unexpected(std::move(speaker.error()));
  item.source_speaker = std::move(*speaker);
  return item;
}

// Passing no group selects the insert without source columns, skips the group check and lets
// duplicates be logged.
std::expected<std::optional<std::int64_t>, std::string> save_memory(const std::filesystem::path& db,
                                                                    std::string_view oc_id,
                                                                    std::string_view content, std::string_view tags,
                                                                    std::int32_t importance) {
  return save(db, oc_id, content, tags, importance, std::nullopt);
}

std::expected<std::optional<std::int64_t>, std::string> save_group_memory(
    const std::filesystem::path& db, std::string_view oc_id, std::string_view content, std::string_view tags,
    std::int32_t importance, std::string_view group_id, std::string_view speaker) {
  // The pair holds views only, which is enough because save finishes with them before it returns.
  return save(db, oc_id, content, tags, importance, std::pair(group_id, speaker));
}

std::expected<std::vector<MemoryItem>, std::string> list_memories(const std::filesystem::path& db,
                                                                  std::string_view oc_id,
                                                                  std::optional<std::int64_t> limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Only fixed text is formatted into the SQL; the OC id and the limit are bound. SQLite takes a
  // negative LIMIT as no limit and 0 as no rows.
  const std::string sql = fmt::format(
      "SELECT {} FROM long_term_memory WHERE user_id = ?1 ORDER BY importance_score DESC, created_at DESC{}",
      kMemoryItemColumns, limit ? " LIMIT ?2" : "");
  // Two calls, because the number of bound values has to match the placeholders: without a limit
  // the SQL has no ?2 to bind.
  if (limit) return query_items(*conn, sql, oc_id, *limit);
  return query_items(*conn, sql, oc_id);
}

std::expected<MemoryCoverage, std::string> count_memory_embeddings(const std::filesystem::path& db,
                                                                   std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // COUNT(embedding) skips NULLs and COUNT(*) does not: 10 memories, 3 of them without a vector,
  // give 7 and 10.
  auto stmt = prepare_bound(*conn, "SELECT COUNT(embedding), COUNT(*) FROM long_term_memory WHERE user_id = ?1", oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // An aggregate without GROUP BY yields one row even for an OC with no memories (0 and 0), so no
  // row at all counts as an error.
  if (!*row) return std::unexpected(std::string(kNoRowsError));
  return MemoryCoverage{stmt->column_int64(0), stmt->column_int64(1)};
}

std::expected<std::vector<EmbeddedMemory>, std::string> load_embedded_memories(const std::filesystem::path& db,
                                                                               std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = prepare_bound(*conn,
                            "SELECT id, memory_content, tags, importance_score, embedding, created_at, "
                            "source_group_id, source_speaker FROM long_term_memory WHERE user_id = ?1 AND "
                            "embedding IS NOT NULL",
                            oc_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The embedding sits at index 4, which moves the time and the two source columns to 5, 6 and 7.
  // Change this together with the SELECT list.
  constexpr MemoryItemColumns cols{0, 1, 2, 3, 5, 6, 7};
  std::vector<EmbeddedMemory> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    auto item = read_memory_item(*stmt, cols);
    if (!item) return std::unexpected(std::move(item.error()));
    // The WHERE clause rules out NULL only; SQLite could still hold text or a number in this
    // column.
    if (stmt->column_type(4) != SQLITE_BLOB) return std::unexpected(column_type_error(*stmt, 4, "embedding"));
    // The blob's length is not checked here, so whoever decodes it has to do that.
    rows.push_back({std::move(*item), stmt->column_blob(4)});
  }
}

std::expected<std::vector<MemoryItem>, std::string> query_memories_by_tags(const std::filesystem::path& db,
                                                                           std::string_view oc_id,
                                                                           const std::vector<std::string>& keywords,
                                                                           std::int64_t limit) {
  // Besides saving a query, this avoids an empty "AND ()", which is not valid SQL.
  if (keywords.empty()) return std::vector<MemoryItem>{};
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  std::vector<std::string> conditions;
  // ?1 is the OC, so keyword i takes ?(i+2) and the limit comes after the last one. Three keywords
  // use ?2 to ?4 and the limit ?5; the binds below must follow the same numbering.
  for (std::size_t i = 0; i < keywords.size(); ++i) conditions.push_back(fmt::format("tags LIKE ?{} ESCAPE '\\'", i + 2));
  const std::string sql = fmt::format(
      "SELECT {} FROM long_term_memory WHERE user_id = ?1 AND ({}) ORDER BY importance_score DESC, created_at DESC "
      "LIMIT ?{}",
      kMemoryItemColumns, fmt::join(conditions, " OR "), keywords.size() + 2);
  // Bound by hand, since the number of values is known only at run time and query_items takes a
  // fixed argument list.
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, oc_id); !b) return std::unexpected(std::move(b.error()));
  // User words: "%" and "_" in a keyword are meant as themselves.
  for (std::size_t i = 0; i < keywords.size(); ++i)
    if (auto b = stmt->bind(static_cast<int>(i + 2), "%" + like_escape(keywords[i]) + "%"); !b)
      return std::unexpected(std::move(b.error()));
  if (auto b = stmt->bind(static_cast<int>(keywords.size() + 2), limit); !b)
    return std::unexpected(std::move(b.error()));
  return read_items(*stmt);
}

std::expected<std::vector<MemoryItem>, std::string> recall_memories_two_round(
    const std::filesystem::path& db, std::string_view oc_id, const std::vector<std::string>& keywords,
    std::int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Round one: rows whose tags match. An empty keyword list yields an empty result here, which
  // leaves the whole limit to round two.
  auto first = query_memories_by_tags(db, oc_id, keywords, limit);
  if (!first) return first;
  std::vector<std::string> ids;
  for (const auto& item : *first) ids.push_back(std::to_string(item.id));
  const auto found = static_cast<std::int64_t>(first->size());
  log_info(kMemoryTag, kRound1Line, found, limit);
  if (found >= limit) return first;

  // The ids are integers read from the database, so they can go into the SQL as text. Without the
  // exclusion, a tag match of high importance would come back a second time.
  const std::string exclusion = ids.empty() ? "" : fmt::format(" AND id NOT IN ({})", fmt::join(ids, ","));
  // Round two asks only for the gap: with a limit of 10 and 4 matches it fetches up to 6 others.
  // If it fails, the matches of round one are given up too.
  auto second = query_items(*conn,
                            fmt::format("SELECT {} FROM long_term_memory WHERE user_id = ?1{} ORDER BY "
                                        "importance_score DESC, created_at DESC LIMIT ?2",
                                        kMemoryItemColumns, exclusion),
                            oc_id, limit - found);
  if (!second) return second;
  // Appended without sorting again, so a tag match stays ahead of a more important memory from
  // round two.
  for (auto& item : *second) first->push_back(std::move(item));
  log_info(kMemoryTag, kRound2Line, first->size());
  return first;
}

// Works in one pass, so a backslash it adds is never escaped again: a_b\c becomes a\_b\\c. Going
// byte by byte cannot split a UTF-8 character, because the three special characters are ASCII. The
// result needs ESCAPE '\' in the query.
std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::expected<void, std::string> delete_memory_with_scenes(const std::filesystem::path& db, std::string_view oc_id,
                                                           std::int64_t memory_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Taken before the transaction, in the same order as in save. The other way round, one thread
  // could hold the database's write lock while waiting for a turn whose holder is waiting for that
  // lock.
  MemoryWrite write(db, oc_id);
  // IMMEDIATE: the transaction reads, then writes; a deferred one would fail
  // with "database is locked" when another writer commits in between.
  auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    struct Scene {
      std::int64_t id;
      std::string members;
    };
    // The scenes are collected first and the SELECT is closed at the end of the inner block,
    // because the loop after it changes the same table.
    std::vector<Scene> scenes;
    {
      auto stmt = prepare_bound(c, "SELECT id,member_ids FROM memory_scenes WHERE user_id=?1", oc_id);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        auto members = read_text(*stmt, 1, "member_ids");
        if (!members) return std::unexpected(std::move(members.error()));
        scenes.push_back({stmt->column_int64(0), std::move(*members)});
      }
    }
    for (const auto& scene : scenes) {
      auto ids = read_json<std::vector<std::int64_t>>(scene.members);
      if (!ids) continue;  // not a list of ids: left as it is
      const auto before = ids->size();
      // Removes every copy of the id. [3,7,9] without 7 is stored as [3,9]; [3,7] leaves one
      // member, so that scene is deleted.
      std::erase(*ids, memory_id);
      // A scene that never listed the memory keeps its row and its updated_at, even if it is
      // already below 2 members.
      if (ids->size() == before) continue;
      std::expected<int64_t, std::string> r;
      if (ids->size() < 2) {
        r = exec_bound(c, "DELETE FROM memory_scenes WHERE id=?1 AND user_id=?2", scene.id, oc_id);
      } else {
        r = exec_bound(c, "UPDATE memory_scenes SET member_ids=?1,updated_at=CURRENT_TIMESTAMP WHERE id=?2 AND user_id=?3",
                       write_json(to_json(*ids)), scene.id, oc_id);
      }
      if (!r) return std::unexpected(std::move(r.error()));
    }
    // The user_id condition protects another OC's memory. The number of deleted rows is not looked
    // at, so an unknown id passes as success.
    auto r = exec_bound(c, "DELETE FROM long_term_memory WHERE id=?1 AND user_id=?2", memory_id, oc_id);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
  if (!done) return done;
  // Reported only once the transaction has succeeded; any earlier, and a rollback would leave the
  // cache without a memory that still exists.
  write.deleted(memory_id);
  return {};
}

}  // namespace mirelo
