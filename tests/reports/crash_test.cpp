// The crash reporter in the process: breadcrumbs, the report's pieces, and the
// panic hook at the catch-alls of commands and tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "crash/breadcrumbs.h"
#include "crash/report.h"
#include "crash/reporter.h"
#include "db/meta.h"
#include "reports_fixture.h"
#include "platform/headless_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

#include "crash/crash_texts.inc"

using namespace std::chrono_literals;

// Exercises the crash reporter inside the test process, first its separate pieces and then the
// whole path. An exception thrown in a command body or a task reaches the catch-all, which runs
// the hook; the hook logs it and uploads a report from another thread to the fake server. The
// breadcrumbs, the remembered install id and the installed hook belong to the process and not to
// one test, so tests clear or reinstall them around their own work.
TEST(Breadcrumbs, KeepTheSixteenNewestOfTheThreeMarks) {
  clear_breadcrumbs_for_test();
  const std::vector<std::string> marks = {"enter:send_chat_impl", "enter:settle_queue",
                                          "enter:check_offline_events_impl"};
  std::vector<std::string> all;
  for (int i = 0; i < 17; ++i) {
    // Each round adds one known mark and two strangers, one of which is a known mark with a space
    // at its end. Marks are matched exactly, so neither may be kept or push a real one out.
    crash_breadcrumb(marks[i % 3]);
    all.push_back(marks[i % 3]);
    crash_breadcrumb("enter:something_else");
    crash_breadcrumb("enter:send_chat_impl ");
  }
  // Seventeen known marks went in and the oldest dropped out; the rest keep their order.
  EXPECT_EQ(breadcrumb_marks(), std::vector<std::string>(all.begin() + 1, all.end()));
}

TEST(CrashReport, TextsAreCutAtFourThousandNinetySixCharacters) {
  // 4096 three-byte characters are 12288 bytes and still pass whole, so the limit counts
  // characters.
  EXPECT_EQ(truncate_report_text(repeat("字", 4096)), repeat("字", 4096));
  // The suffix is added after the 4096 kept characters, so a cut text is longer than the limit.
  EXPECT_EQ(truncate_report_text(repeat("a", 4097)), repeat("a", 4096) + std::string(kTruncatedSuffix));
  EXPECT_EQ(truncate_report_text(""), "");
}

TEST(CrashReport, UrlDropsTrailingSlashesAndNeedsAValidBase) {
  TestDb db;
  // Both slashes at the end are dropped, not just one.
  ASSERT_TRUE(set_meta(db.path(), "cloud_base_url", "http://127.0.0.1:9//"));
  EXPECT_EQ(crash_report_url(db.path()), "http://127.0.0.1:9/crash");
  ASSERT_TRUE(set_meta(db.path(), "cloud_base_url", "http://example.com"));
  EXPECT_EQ(crash_report_url(db.path()), std::nullopt) << "plain HTTP only to this machine";
}

TEST(CrashReport, TheInstallIdIsMadeOnceAndKept) {
  // The id is remembered for the life of the process. Without this, one left by an earlier test
  // would be returned and this database never read.
  forget_install_id_for_test();
  TestDb db;
  ASSERT_TRUE(set_meta(db.path(), "install_id", " \u3000"));
  std::string id = ensure_install_id(db.path());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(get_meta(db.path(), "install_id").value(), id) << "a blank id is replaced and stored";
  ASSERT_TRUE(set_meta(db.path(), "install_id", "changed-behind-our-back"));
  EXPECT_EQ(ensure_install_id(db.path()), id) << "the kept id wins; the database is not read again";
  // Once the remembered id is forgotten, the next call reads the database again and accepts text
  // that is not even shaped like a UUID.
  forget_install_id_for_test();
  EXPECT_EQ(ensure_install_id(db.path()), "changed-behind-our-back") << "a stored id is used as stored";
  forget_install_id_for_test();
}

// The reporter installed on a dispatcher whose database points at the fake cloud.
class PanicHookTest : public CloudDispatchTest {
 protected:
  PanicHookTest() {
    // The hook is installed for this fixture's context, which replaces whatever an earlier test
    // had installed.
    install_crash_reporter(ctx_, data_dir_.path());
    env_.server.set_reply("/crash", answer(200));
    clear_breadcrumbs_for_test();
  }

  // Waits for `count` reports; the hook uploads from a thread of its own.
  std::vector<Json> wait_reports(size_t count) {
    // Gives up after 200 times 25 ms, five seconds, and returns what has arrived, so callers must
    // check the size.
    for (int i = 0; i < 200 && env_.server.requests().size() < count; ++i) std::this_thread::sleep_for(25ms);
    std::vector<Json> out;
    for (const auto& r : env_.server.requests()) out.push_back(*parse_json(r.body));
    return out;
  }

  // Runs a made-up command straight through run_command, so nothing has to be registered. The
  // return after thrower() gives the lambda a value for the case that nothing is thrown.
  InvokeReply throw_in_body(std::function<void()> thrower) {
    CommandSpec spec;
    spec.name = "drill";
    spec.run = [thrower](const CommandCall&, std::uint8_t) -> InvokeReply {
      thrower();
      return Json(nullptr);
    };
    return run_command(spec, ctx_, InvokeRequest{"drill", Json::object(), "main"});
  }

  TempDir data_dir_;
};

TEST_F(PanicHookTest, AThrowingCommandBodyIsReportedAtOnce) {
  // White space around the switch is ignored, while its case matters: a later test uses "TRUE" and
  // sends nothing.
  env_.set("crash_report_enabled", " true ");
  // The first mark differs from the sixteen after it, so the expected list of sixteen equal marks
  // shows that the oldest was the one dropped.
  for (int i = 0; i < 17; ++i) crash_breadcrumb(i == 0 ? "enter:settle_queue" : "enter:send_chat_impl");
  LogCapture logs;
  InvokeReply reply = throw_in_body([] { throw std::runtime_error("index 7 out of range"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "command drill failed: index 7 out of range") << "the caller's answer is unchanged";
  EXPECT_TRUE(logs.contains("[ipc] command drill failed: index 7 out of range")) << "the previous hook ran";

  auto reports = wait_reports(1);
  ASSERT_EQ(reports.size(), 1u);
  const Json& r = reports[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "platform", "error_kind", "error_message", "stack",
                                            "context", "install_id"}));
  EXPECT_EQ(r["error_kind"], "backend_panic");
  EXPECT_EQ(r["error_message"], "index 7 out of range");
  EXPECT_NE(r["stack"].get<std::string>().find('\n'), std::string::npos) << "one line per frame";
  // The id is read once the report has arrived, which shows that the one sent is also the one
  // stored.
  EXPECT_EQ(r["install_id"], env_.meta("install_id").value());
  const Json& context = r["context"];
  EXPECT_EQ(context["breadcrumbs"], Json(std::vector<std::string>(16, "enter:send_chat_impl")));
  EXPECT_EQ(context["build_mode"], "release");
  // The location names the file of the catch-all, not the place of the throw. The line number is
  // left out so that edits to that file do not break the test.
  EXPECT_TRUE(context["location"].get<std::string>().find("dispatcher.cpp:") != std::string::npos)
      << context["location"];
  EXPECT_FALSE(context["thread"].get<std::string>().empty());
  std::vector<std::string> context_keys;
  for (auto& [k, v] : context.items()) context_keys.push_back(k);
  EXPECT_EQ(context_keys, (std::vector<std::string>{"breadcrumbs", "build_mode", "location", "thread"}));
}

TEST_F(PanicHookTest, ATaskThatThrowsAnythingIsReported) {
  env_.set("crash_report_enabled", "true");
  // An int is not a std::exception and has no what(), so the report falls back to a fixed text.
  ASSERT_TRUE(runtime_.spawn([] { throw 42; }));
  auto reports = wait_reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["error_message"], kUnknownPanic);
  EXPECT_TRUE(reports[0]["context"]["location"].get<std::string>().find("async.cpp:") != std::string::npos);
}

TEST_F(PanicHookTest, NothingIsSentWhenReportingIsOffOrTheNetworkIsOff) {
  LogCapture logs;
  EXPECT_FALSE(throw_in_body([] { throw std::runtime_error("quiet"); }));
  EXPECT_TRUE(logs.contains("[ipc] command drill failed: quiet"));
  // The switch must read "true" in small letters; any other case counts as off.
  env_.set("crash_report_enabled", "TRUE");
  EXPECT_FALSE(throw_in_body([] { throw std::runtime_error("quiet"); }));
  EXPECT_FALSE(env_.meta("install_id")) << "reporting off makes no id";
  {
    env_.set("crash_report_enabled", "true");
    // The wait sits inside this block so that the network is still off while a late upload thread
    // could run. The flag goes back to its former value when the block ends.
    ScopedNetworkFlag off(false);
    EXPECT_FALSE(throw_in_body([] { throw std::runtime_error("quiet"); }));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(env_.server.requests().empty());
}

TEST_F(PanicHookTest, APanicBeforeTheDatabaseIsKnownIsOnlyLogged) {
  env_.set("crash_report_enabled", "true");
  // The runtime and shell are declared outside the block because the context inside it refers to
  // them and must be destroyed first.
  Runtime runtime;
  HeadlessShell shell;
  {
    AppContext early(shell, runtime);  // no DbState yet
    // Moves the hook from the fixture's context to this short-lived one. After the block, a panic
    // in ctx_ still goes through that hook, so nothing is sent although ctx_ has a database and
    // reporting is on.
    install_crash_reporter(early, data_dir_.path());
    LogCapture logs;
    CommandSpec spec;
    spec.name = "drill";
    spec.run = [](const CommandCall&, std::uint8_t) -> InvokeReply { throw std::runtime_error("early"); };
    EXPECT_FALSE(run_command(spec, early, InvokeRequest{"drill", Json::object(), "main"}));
    EXPECT_TRUE(logs.contains("[ipc] command drill failed: early"));
  }
  // The context is gone: a panic now reaches no dead context.
  EXPECT_FALSE(throw_in_body([] { throw std::runtime_error("after"); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(env_.server.requests().empty());
  // Ties the hook to the fixture's context again, as its constructor had done.
  install_crash_reporter(ctx_, data_dir_.path());
}

}  // namespace
}  // namespace mirelo::test
