// The five long commands (backup export and import, map package export and
// import, the diagnostic archive) through the dispatcher: each is held midway
// by the test seam while the calling thread, the event loop here, answers
// get_app_state and a second long command waits for its turn; released, each
// answers as it always did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/long_commands.h"
#include "backup/import.h"
#include "dispatch_fixture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A data folder with the database at the current schema, a world "w1" and its
// OC as the active one.
struct DataFolder {
  DataFolder() {
    fs::create_directories(app_data);
    fs::copy_file(migrated_template(), db);
    exec(db, "INSERT INTO worlds (world_id, name) VALUES ('w1', 'One');"
             "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('oc1', 'A', 'w1');"
             "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc1')");
  }
  TempDir root;
  EnvOverride data_home{"XDG_DATA_HOME", root.path().string()};
  fs::path app_data = root.path() / "com.mirelo.desktop";
  fs::path db = app_data / "mirelo.db";
};

class LongCommands : public ::testing::Test, public DataFolder, public Dispatching {
 protected:
  LongCommands() : Dispatching(db) {}
  ~LongCommands() override { set_long_command_hook_for_test({}); }

  // Sends the command as a window would, without waiting for its answer.
  std::future<InvokeReply> start(std::string_view name, Json args) {
    auto reply = std::make_shared<std::promise<InvokeReply>>();
    auto answer = reply->get_future();
    invoke_handler(ctx_, InvokeRequest{std::string(name), std::move(args), "main"},
                   [reply](InvokeReply r) { reply->set_value(std::move(r)); });
    return answer;
  }

  // Runs `name` held at its turn; while it is held the event loop answers
  // get_app_state and export_diagnostic waits for its turn.  Its answer.
  InvokeReply run_held(std::string_view name, Json args) {
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> turns;
    set_long_command_hook_for_test([&](std::string_view command) {
      bool first = false;
      {
        std::lock_guard lock(mutex);
        turns.emplace_back(command);
        first = turns.size() == 1;
      }
      if (!first) return;
      arrived.set_value();
      // Bounded: a command run on the event loop would otherwise hang the test.
      released.wait_for(20s);
    });
    auto turns_so_far = [&] {
      std::lock_guard lock(mutex);
      return turns;
    };

    auto held = start(name, std::move(args));
    EXPECT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready) << name << " never took its turn";
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << name << " ran on the event loop";
    EXPECT_TRUE(outcome("get_app_state").starts_with(R"(ok {"version":)")) << name;
    auto waiting = start("export_diagnostic", Json::object());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(turns_so_far(), std::vector<std::string>{std::string(name)});
    release.set_value();

    EXPECT_EQ(held.wait_for(20s), std::future_status::ready) << name;
    EXPECT_EQ(waiting.wait_for(20s), std::future_status::ready) << name;
    EXPECT_EQ(turns_so_far(), (std::vector<std::string>{std::string(name), "export_diagnostic"}));
    set_long_command_hook_for_test({});
    return held.get();
  }

  // The answer of a held run that must succeed.
  Json ok_held(std::string_view name, Json args) {
    InvokeReply r = run_held(name, std::move(args));
    if (!r) {
      ADD_FAILURE() << name << ": " << write_json(r.error());
      return Json();
    }
    return *r;
  }
};

TEST_F(LongCommands, EachRunsBesideTheEventLoopOneAtATimeAndAnswersAsBefore) {
  const Json backup = ok_held("export_backup", Json{{"targetPath", nullptr}});
  ASSERT_TRUE(backup.is_string());
  EXPECT_EQ(fs::path(backup.get<std::string>()).parent_path(), app_data / "backups");
  EXPECT_TRUE(fs::is_regular_file(backup.get<std::string>()));

  EXPECT_EQ(ok_held("import_backup", Json{{"zipPath", backup}}), Json(nullptr));
  EXPECT_TRUE(fs::is_regular_file(import_pending_path(db)));

  const Json package = ok_held("export_dorarudar", Json{{"worldId", "w1"}, {"targetDir", nullptr}});
  ASSERT_TRUE(package.is_string());
  EXPECT_EQ(fs::path(package.get<std::string>()).parent_path(), app_data / "exports");

  EXPECT_EQ(write_json(ok_held("import_dorarudar", Json{{"path", package}, {"worldId", "w1"}})),
            R"({"chunk_count":0,"pin_count":0,"palette_count":0,"backed_up":false})");

  const Json diagnostic = ok_held("export_diagnostic", Json::object());
  ASSERT_TRUE(diagnostic.is_string());
  EXPECT_EQ(fs::path(diagnostic.get<std::string>()).parent_path(), app_data / "diagnostics");
}

}  // namespace
}  // namespace mirelo::test
