// A database at the current schema version in a temporary data folder, and a few
// helpers to create OCs and look at rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "commands/persona/crud.h"
#include "db/connection.h"
#include "support/migrated_db.h"

namespace mirelo::test {

// Runs `call` on a thread of its own while another connection holds the write
// lock, then lets that connection write and commit.  A call that read before it
// asked for the lock would find its snapshot stale and fail at once ("database is
// locked") whatever the busy time-out; one that takes the lock first waits.
template <typename Call>
auto while_another_writer_commits(const std::filesystem::path& db, Call call) {
  using namespace std::chrono_literals;
  auto holder = open_db(db).value();
  EXPECT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  EXPECT_TRUE(holder.exec("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('other_writer', '1')"));
  auto pending = std::async(std::launch::async, call);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(holder.exec("COMMIT"));
  return pending.get();
}

class PersonaDb : public MigratedDb {
 protected:
  // Creates an OC through create_oc and returns its id.
  std::string make_oc(const std::string& name, std::optional<std::string> world_id = std::nullopt) const {
    auto id = create_oc(db(), CreateOcArgs{name, "温柔", "", "", std::move(world_id)});
    if (!id) throw std::runtime_error("create_oc: " + id.error());
    return id->get<std::string>();
  }
  std::string world_of(const std::string& oc_id) const {
    return text("SELECT world_id FROM oc_registry WHERE oc_id = '" + oc_id + "'").value_or("<none>");
  }
  void set_active(const std::string& oc_id) const {
    sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', '" + oc_id + "')");
  }
};

}  // namespace mirelo::test
