// Fatal crashes of mirelo-headless: the dying process leaves one record, and the
// next start sends it to /crash once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/core.h>

#include <thread>

#include "app/headless_host.h"
#include "base/json_read.h"
#include "crash/reporter.h"
#include "migrations/runner.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

// Runs the real host as a separate process, kills it through its test routes and starts it again
// on the same database. The order is prepare, start, crash, expect_death, then start again, after
// which the report is looked for at the fake cloud. The cloud server lives in the test process and
// outlasts every host, so its request list adds up over all the starts of one test.
class CrashHost : public HeadlessHostTest {
 protected:
  CrashHost() { cloud_.set_reply("/crash", answer(200)); }

  // A migrated database pointing at the fake cloud, reporting as given.
  void prepare(bool reporting) {
    // The folder must exist before the database is made in it. This has to run before start(), so
    // that the host's first start already finds the cloud address and the reporting switch.
    std::filesystem::create_directories(db().parent_path());
    make_db_at(db(), kTargetVersion);
    exec(db(), fmt::format("INSERT INTO app_meta (key, value) VALUES ('cloud_base_url', '{}'), "
                           "('crash_report_enabled', '{}')",
                           cloud_.base_url(), reporting ? "true" : "false"));
  }

  // Waits until the host has died.
  void expect_death() {
    // ASSERT leaves only this helper, not the test that called it, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    auto code = host_->wait_exit(60s);
    ASSERT_TRUE(code.has_value()) << "the host did not die";
    EXPECT_NE(*code, 0);
  }

  // Polls until count requests are in or the limit has passed, then returns whatever arrived. The
  // result can be shorter or longer than count, so callers check its size, and it covers requests
  // to any path.
  std::vector<RecordedRequest> wait_crash_posts(size_t count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (cloud_.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    return cloud_.requests();
  }

  std::filesystem::path record() const { return pending_crash_path(db().parent_path()); }

  FakeHttpServer cloud_;
};

const char* const kMarks[] = {"enter:send_chat_impl", "enter:settle_queue", "enter:check_offline_events_impl"};

TEST_F(CrashHost, ASegfaultIsSentByTheNextStartOnce) {
  // The address sanitizer catches the fault itself unless told to leave it alone.
  // Set always: the host may be checked while this test code is not (the sanitizer
  // build compiles test code like the plain build), and a plain host ignores it.
  env_.push_back("ASAN_OPTIONS=handle_segv=0:detect_leaks=0");
  prepare(true);
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::string> marks;
  // Seventeen marks are one more than the report keeps, so the first of them must be missing
  // later.
  for (int i = 0; i < 17; ++i) {
    Reply r = request(HttpMethod::Post, "/__test/crash/breadcrumb", kMarks[i % 3], std::nullopt);
    ASSERT_EQ(r.status, 200) << r.body;
    marks.push_back(kMarks[i % 3]);
  }
  // Read before the crash, so that the report sent after the restart can be compared with it.
  auto id = query_text(db(), "SELECT value FROM app_meta WHERE key = 'install_id'");
  ASSERT_TRUE(id && id->size() == 36) << "reporting on: the id exists from the start";
  (void)request(HttpMethod::Post, "/__test/crash/segv", "", std::nullopt);
  ASSERT_NO_FATAL_FAILURE(expect_death());
  EXPECT_TRUE(cloud_.requests().empty()) << "the dying process sends nothing";

  struct stat st {};
  ASSERT_EQ(stat(record().c_str(), &st), 0) << "the record is left for the next start";
  // The mask leaves the permission bits alone: only the owner may read or write the record.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_NO_FATAL_FAILURE(start());
  auto posts = wait_crash_posts(1, 20s);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/crash");
  EXPECT_EQ(sent_headers(posts[0]),
            (HeaderList{{"x-mirelo-secret", "dev-secret-not-for-release"}, {"content-type", "application/json"}}));
  Json r = *parse_json(posts[0].body);
  // The keys are gathered in the order they were sent, so the check covers their order as well as
  // their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "platform", "error_kind", "error_message", "stack",
                                            "context", "install_id"}));
  EXPECT_EQ(r["app_version"], "0.2.2");
  EXPECT_EQ(r["platform"], "linux-x86_64");
  // A signal is filed under the same kind as an uncaught exception; only the message tells them
  // apart.
  EXPECT_EQ(r["error_kind"], "backend_panic");
  EXPECT_EQ(r["error_message"], "fatal signal 11 (SIGSEGV)");
  const std::string stack = r["stack"].get<std::string>();
  // The depth of the stack differs between builds, so only a minimum of two line breaks is asked
  // for.
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 2) << stack;
  EXPECT_EQ(r["install_id"], *id);
  // Marks 1 to 16 of the seventeen, oldest first. They were recorded in the process that died, so
  // they must have travelled in the record.
  EXPECT_EQ(r["context"]["breadcrumbs"], Json(std::vector<std::string>(marks.begin() + 1, marks.end())));
  EXPECT_EQ(r["context"]["build_mode"], "release");
  // A signal has no source line to name, so the location is an address.
  EXPECT_TRUE(r["context"]["location"].get<std::string>().starts_with("0x")) << r["context"]["location"];
  EXPECT_FALSE(std::filesystem::exists(record())) << "the record is taken";
  quit_and_expect_exit_zero();

  ASSERT_NO_FATAL_FAILURE(start());
  // Nothing signals that no report is coming, so the test waits a moment and then counts. The one
  // request is still that of the second start.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cloud_.requests().size(), 1u) << "a third start sends nothing";
  quit_and_expect_exit_zero();
}

TEST_F(CrashHost, AnUncaughtExceptionOnAThreadIsSentByTheNextStart) {
  prepare(true);
  ASSERT_NO_FATAL_FAILURE(start());
  (void)request(HttpMethod::Post, "/__test/crash/thread-throw", "", std::nullopt);
  ASSERT_NO_FATAL_FAILURE(expect_death());
  ASSERT_NO_FATAL_FAILURE(start());
  auto posts = wait_crash_posts(1, 20s);
  ASSERT_EQ(posts.size(), 1u);
  Json r = *parse_json(posts[0].body);
  EXPECT_EQ(r["error_message"], "drill: nothing catches this") << "one record: the abort after it adds none";
  // No marks were posted in this test, and the field is then an empty array, not left out.
  EXPECT_EQ(r["context"]["breadcrumbs"], Json::array());
  quit_and_expect_exit_zero();
}

TEST_F(CrashHost, WithReportingOffTheRecordIsDroppedUnsent) {
  prepare(false);
  ASSERT_NO_FATAL_FAILURE(start());
  (void)request(HttpMethod::Post, "/__test/crash/segv", "", std::nullopt);
  ASSERT_NO_FATAL_FAILURE(expect_death());
  ASSERT_NO_FATAL_FAILURE(start());
  // With no request to wait for, the record's removal is the only sign that the new start has
  // dealt with it. The loop gives it up to 100 times 50 ms, five seconds.
  for (int i = 0; i < 100 && std::filesystem::exists(record()); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_TRUE(cloud_.requests().empty());
  // With reporting off, neither start creates an install id.
  EXPECT_FALSE(query_text(db(), "SELECT value FROM app_meta WHERE key = 'install_id'"));
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
