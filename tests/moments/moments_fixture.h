// The dispatcher over a migrated database whose cloud is a fake server, with
// moments, comments, NPCs and OCs put in place by SQL.
#pragma once

#include <string>
#include <string_view>

#include <fmt/core.h>

#include "npc/fixture.h"

namespace mirelo::test {

inline std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class MomentsTest : public NpcDispatchTest {
 protected:
  void add_oc(std::string_view id, std::string_view name, std::string_view created_at) const {
    sql(fmt::format("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('{}', '{}', '{}')", id, name,
                    created_at));
  }
  void set_active(std::string_view oc) const { set("active_oc_id", oc); }

  // One moment; `posted_at` is an SQL expression.
  void add_moment(int64_t id, std::string_view oc, std::string_view posted_at, std::string_view text = "m",
                  std::string_view author_type = "oc", std::string_view author_name = "Mio",
                  std::string_view status = "none", std::string_view image_path = "NULL") const {
    sql(fmt::format("INSERT INTO moments (id, user_id, author_type, author_name, text_content, image_status, "
                    "image_path, posted_at) VALUES ({}, '{}', '{}', '{}', '{}', '{}', {}, {})",
                    id, oc, author_type, author_name, text, status, image_path, posted_at));
  }

  void add_comment(int64_t moment, std::string_view oc, std::string_view text, std::string_view created_at) const {
    sql(fmt::format("INSERT INTO moment_comments (user_id, moment_id, author_type, author_name, text, created_at) "
                    "VALUES ('{}', {}, 'npc', '阿杰', '{}', '{}')",
                    oc, moment, text, created_at));
  }

  // An active NPC of the OC with its affinity; `seen` orders the recent list.
  void add_npc(std::string_view id, std::string_view oc, std::string_view name, int affinity, std::string_view seen,
               int active = 1) const {
    sql(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at, active) "
                    "VALUES ('{}', '{}', '{}', '{}的性格', '{}的身份', '{}', {})",
                    id, oc, name, name, name, seen, active));
    sql(fmt::format("INSERT INTO npc_rel_state (user_id, npc_id, affinity) VALUES ('{}', '{}', {})", oc, id, affinity));
  }
};

}  // namespace mirelo::test
