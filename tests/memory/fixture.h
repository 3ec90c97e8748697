// A database at the current schema version whose cloud address is a fake
// server, a login, the network on, and helpers to put memories in place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/async.h"
#include "base/json_write.h"
#include "db/connection.h"
#include "db/memory.h"
#include "embedding/client.h"
#include "embedding/codec.h"
#include "support/cloud_env.h"
#include "support/migration_db.h"

namespace mirelo::test {

struct MemoryEnv : CloudEnv {
  MemoryEnv() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::copy_file(migrated_template(), db());
    set("cloud_base_url", server.base_url());
    login();
  }

  // A row as a test wants it, bypassing the store's rules; the id.  Put rows in
  // place before the first recall of the OC (or forget the cache after).
  std::int64_t put(std::string_view oc, std::string_view content, std::string_view tags = "",
                   std::int64_t importance = 5, std::optional<std::string> blob = std::nullopt,
                   std::string_view created_at = "2025-01-01 00:00:00") const {
    auto conn = open_db(db()).value();
    auto stmt = conn.prepare(
                        "INSERT INTO long_term_memory (user_id, memory_content, tags, importance_score, embedding, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                    .value();
    EXPECT_TRUE(stmt.bind_all(oc, content, tags, importance));
    if (blob) {
      EXPECT_TRUE(stmt.bind_blob(5, *blob));
    } else {
      EXPECT_TRUE(stmt.bind_null(5));
    }
    EXPECT_TRUE(stmt.bind(6, created_at));
    EXPECT_TRUE(stmt.run());
    return conn.last_insert_rowid();
  }

  // A registry row for an OC that tests fill by hand (its name is its id):
  // memories are stored only for registered OCs.
  void register_oc(std::string_view oc) const {
    auto conn = open_db(db()).value();
    auto stmt = conn.prepare("INSERT OR IGNORE INTO oc_registry (oc_id, display_name) VALUES (?1, ?1)").value();
    EXPECT_TRUE(stmt.bind_all(oc));
    EXPECT_TRUE(stmt.run());
  }

  void sql(std::string_view text) const { exec(db(), text); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }

  Runtime runtime{RuntimeOptions{2, 32}};
};

// A 1024-float vector pointing mostly along axis `axis`, a little along `other`.
inline Embedding axis_vector(std::size_t axis, float lean = 0.0f, std::size_t other = 1) {
  Embedding v(kEmbeddingDim, 0.0f);
  v[axis] = 1.0f;
  v[other] += lean;
  return v;
}

inline std::string blob_of(const Embedding& v) { return embedding_to_blob(v); }

// A model reply carrying `content`.
inline FakeReply says(const std::string& content) {
  Json body = Json::object();
  body["content"] = content;
  return answer(200, write_json(body));
}

}  // namespace mirelo::test

namespace mirelo {
// How a failing comparison shows a memory.
inline void PrintTo(const MemoryItem& m, std::ostream* os) {
  *os << "#" << m.id << " (" << m.importance_score << ", " << m.created_at << ", \"" << m.memory_content << "\")";
}
}  // namespace mirelo

namespace mirelo::test {

inline std::vector<std::int64_t> ids_of(const std::vector<MemoryItem>& items) {
  std::vector<std::int64_t> ids;
  for (const auto& m : items) ids.push_back(m.id);
  return ids;
}

}  // namespace mirelo::test
