/*
 * Runs batches of image jobs against a scripted server and a scratch database, and checks the
 * stored status, the picture files, the requests and the log lines. The environment builds each
 * run with a status callback that records every outcome together with how many requests and log
 * lines existed by then, so tests can check order as well as results. A hook inside that callback
 * lets a test make a write fail or change the database in the middle of the run's transaction.
 * Later tests swap in the real status writers and read the rows back.
 */
#include "imagegen/jobs.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/encoding.h"
#include "base/random.h"
#include "db/connection.h"
#include "db/moments.h"
#include "imagegen/status_writers.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"
#include "support/migration_db.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::LogCapture;
using test::RecordedRequest;

// Begins with the JPEG signature FF D8 FF, and the tests expect such pictures to be saved as
// "jpg". The rest needs no valid image data, since the tests only compare bytes.
const std::string kPicture = "\xFF\xD8\xFF\xE0 jpeg bytes";

// Shapes the reply as the OpenAI back-end is expected to send it. Base64 text holds no quotes or
// backslashes, so it can be placed in the JSON without escaping.
std::string openai_picture(const std::string& bytes = kPicture) {
  return R"({"data":[{"b64_json":")" + base64_encode(bytes) + R"("}]})";
}

// One call of the status callback: its arguments, plus a snapshot of how far the run had come.
struct Call {
  std::int64_t id;
  std::optional<std::string> path;
  std::string status;
  std::size_t requests_sent;  // by the time of the call
  std::size_t log_lines;      // written before the call
};

// A database at the current schema in which "oc-1" is registered.
struct ImageEnv : CloudEnv {
  ImageEnv() {
    // The base class has already set up a database here. Its log and shared-memory files must go
    // too, because SQLite could otherwise apply an old log to the new file, and copy_file throws
    // if the target still exists.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::copy_file(test::migrated_template(), db());
    // A run stops as soon as it finds its OC missing from this table, so without the row no job
    // would be carried out.
    test::exec(db(), "INSERT INTO oc_registry (oc_id, display_name) VALUES ('oc-1', 'Mio')");
    set("image_gen_provider", "openai");
    set("image_api_key", "key-1");
    set("image_api_base", server.base_url());
  }

  ImageJobRun run_of(std::vector<ImageJob> jobs, std::string folder = "chat_images", std::string tag = "chat") {
    ImageJobRun run;
    run.db = db();
    run.oc_id = "oc-1";
    run.jobs = std::move(jobs);
    run.folder = std::move(folder);
    run.tag = std::move(tag);
    run.request_timeout = 20s;
    // The callback captures this environment by pointer, so the environment must outlive the run.
    run.write_status = [this](Connection& conn, std::string_view oc, std::int64_t id,
                              std::optional<std::string_view> path, std::string_view status)
        -> std::expected<void, std::string> {
      // SQLite reports autocommit as 0 while a transaction is open. The check ensures that the
      // registry look and the status write share one transaction, so the OC can't vanish between
      // them.
      EXPECT_EQ(sqlite3_get_autocommit(conn.handle()), 0) << "written outside the registry look's transaction";
      EXPECT_EQ(oc, "oc-1");
      std::lock_guard lock(mutex);
      // The call is recorded before the hook runs, so a write that the hook makes fail still
      // appears in calls. Without a log set, log_lines is 0 and says nothing about order.
      calls.push_back({id, path ? std::optional<std::string>(*path) : std::nullopt, std::string(status),
                       server.requests().size(), log ? log->lines().size() : 0});
      // The mutex is still held here, so a hook must not lock it again.
      if (on_write) return on_write(id, conn);
      return {};
    };
    return run;
  }

  // With the error code passed in, a folder that doesn't exist gives an empty list instead of an
  // exception. An empty result therefore also covers a folder that was never created. The names
  // come in no fixed order.
  std::vector<std::string> files(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(db().parent_path() / folder, ec))
      names.push_back(e.path().filename().string());
    return names;
  }

  // A missing file reads as an empty string, so comparing with non-empty bytes also proves that
  // the file exists.
  std::string read(const std::string& relative) const {
    std::ifstream in(db().parent_path() / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::mutex mutex;
  std::vector<Call> calls;
  // Borrowed from the test, which sets it when the number of lines logged before each write
  // matters.
  const LogCapture* log = nullptr;
  // Runs inside the writer, on the run's connection.
  std::function<std::expected<void, std::string>(std::int64_t, Connection&)> on_write;
};

// Prefixes each line with "E " for an error or "O " for other output, so one comparison covers
// stream, text and order.
std::vector<std::string> texts_of(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back((l.is_error ? "E " : "O ") + l.text);
  return out;
}

// "{folder}/ai-{v4 uuid}.{ext}"
void expect_image_path(const std::optional<std::string>& path, const std::string& folder, const std::string& ext) {
  ASSERT_TRUE(path);
  const std::string prefix = folder + "/ai-";
  ASSERT_TRUE(path->starts_with(prefix)) << *path;
  ASSERT_TRUE(path->ends_with("." + ext)) << *path;
  // With "chat_images/ai-" (15 characters) and ".jpg" (4), a path of 55 characters leaves 55 - 15
  // - 3 - 1 = 36 for the UUID. The final 1 is the dot, which ext doesn't include.
  std::string uuid = path->substr(prefix.size(), path->size() - prefix.size() - ext.size() - 1);
  // Comparing with the input itself requires the parser to accept the text and also to return it
  // unchanged; the length check below rules out a form without hyphens.
  EXPECT_EQ(parse_uuid(uuid), uuid) << *path;
  EXPECT_EQ(uuid.size(), 36u);
}

TEST(RunImageJobs, AFailedJobDoesNotStopTheNext) {
  ImageEnv env;
  // Replies are used up in the order they are queued, so the first job gets the 500 and the second
  // gets the picture.
  env.server.push_reply(answer(500, "boom"));
  env.server.push_reply(answer(200, openai_picture()));
  LogCapture log;
  env.log = &log;
  run_image_jobs(env.run_of({{1, "雨后的街道"}, {2, "abc"}}));

  ASSERT_EQ(env.calls.size(), 2u);
  EXPECT_EQ(env.calls[0].id, 1);
  EXPECT_EQ(env.calls[0].status, "failed");
  EXPECT_FALSE(env.calls[0].path);
  EXPECT_EQ(env.calls[0].requests_sent, 1u);  // the next request waits for this outcome
  EXPECT_EQ(env.calls[1].id, 2);
  EXPECT_EQ(env.calls[1].status, "done");
  expect_image_path(env.calls[1].path, "chat_images", "jpg");
  EXPECT_EQ(env.read(*env.calls[1].path), kPicture);
  EXPECT_EQ(env.files("chat_images").size(), 1u);  // nothing left for the failed job
  EXPECT_EQ(texts_of(log),
            (std::vector<std::string>{"E [chat] 生图失败(#1): 生图 API 返回错误 500 Internal Server Error: boom"}));
  EXPECT_EQ(env.server.requests().size(), 2u);
}

TEST(RunImageJobs, GeminiPngGoesToItsFolderAsPng) {
  ImageEnv env;
  env.set("image_gen_provider", "gemini");
  env.set("image_model", "gm");
  // The model setting "gm" becomes part of the request path, so a run that ignored it would not
  // reach this reply. The MIME type and the leading bytes both say PNG, so the test doesn't show
  // which of them decides the extension.
  env.server.set_reply("/v1beta/models/gm:generateContent",
                       answer(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" +
                                       base64_encode("\x89PNG data") + R"("}}]}}]})"));
  run_image_jobs(env.run_of({{5, "sky"}}, "moments", "moments"));
  ASSERT_EQ(env.calls.size(), 1u);
  EXPECT_EQ(env.calls[0].status, "done");
  expect_image_path(env.calls[0].path, "moments", "png");
  EXPECT_EQ(env.read(*env.calls[0].path), "\x89PNG data");
  EXPECT_EQ(env.server.requests().at(0).header("x-goog-api-key"), "key-1");
}

// Unlike the refusals in the next test, which log a line for each job, a switched-off AI gives a
// single line for the whole run, while each row is still marked failed.
TEST(RunImageJobs, AiSwitchedOffFailsEveryJobThenLogsOnce) {
  ImageEnv env;
  env.set("ai_enabled", "false");
  LogCapture log;
  env.log = &log;
  run_image_jobs(env.run_of({{1, "a"}, {2, "b"}, {3, "c"}}, "moments", "moments"));
  ASSERT_EQ(env.calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(env.calls[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(env.calls[i].status, "failed");
    EXPECT_FALSE(env.calls[i].path);
    EXPECT_EQ(env.calls[i].log_lines, 0u);  // every row first, then the one line
  }
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"E [moments] 生图跳过: AI 已被关闭"}));
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_TRUE(env.files("moments").empty());
}

TEST(RunImageJobs, RefusalsAreLoggedPerJob) {
  struct Case {
    const char* name;
    std::string provider, key;
    bool network;
    std::string text;
  };
  // Only an empty key is acted on below; the cases with "key-1" rely on the value the environment
  // has already stored. The network case has complete settings, so its refusal can come only from
  // the flag.
  const Case cases[] = {
      {"not configured", "none", "key-1", true, "生图未配置"},
      {"no key", "openai", "", true, "生图未配置"},
      {"unknown back-end", "midjourney", "key-1", true, "未知生图后端: midjourney"},
      {"network off", "openai", "key-1", false, "发布卫生校验未完成，当前处于安全模式，网络功能已停用"},
  };
  for (const auto& c : cases) {
    ImageEnv env;
    env.set("image_gen_provider", c.provider);
    if (c.key.empty()) {
      env.test_db.put_raw_meta("image_api_key", "");
    }
    test::ScopedNetworkFlag network(c.network);
    LogCapture log;
    run_image_jobs(env.run_of({{7, "a"}, {8, "b"}}));
    ASSERT_EQ(env.calls.size(), 2u) << c.name;
    EXPECT_EQ(env.calls[0].status, "failed") << c.name;
    EXPECT_EQ(env.calls[1].status, "failed") << c.name;
    EXPECT_EQ(texts_of(log), (std::vector<std::string>{"E [chat] 生图失败(#7): " + c.text,
                                                       "E [chat] 生图失败(#8): " + c.text}))
        << c.name;
    EXPECT_TRUE(env.server.requests().empty()) << c.name;
  }
}

TEST(RunImageJobs, AFileThatCannotBeWrittenFailsTheJob) {
  ImageEnv env;
  // A regular file takes the folder's name, so the picture can't be stored beneath it. The server
  // still answers with a good picture, which places the failure after the download.
  std::ofstream(env.db().parent_path() / "chat_images") << "not a folder";
  env.server.set_reply("/v1/images/generations", answer(200, openai_picture()));
  LogCapture log;
  run_image_jobs(env.run_of({{1, "a"}}));
  ASSERT_EQ(env.calls.size(), 1u);
  EXPECT_EQ(env.calls[0].status, "failed");
  EXPECT_FALSE(env.calls[0].path);
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"E [chat] 图片落盘失败: Not a directory"}));
  // The file in the way must not be deleted or replaced to make room for the folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(env.db().parent_path() / "chat_images"));
}

TEST(RunImageJobs, AFailingStatusWriterIsIgnored) {
  ImageEnv env;
  env.server.set_reply("/v1/images/generations", answer(200, openai_picture()));
  // Only the write for job 1 fails. Job 2 must still be drawn and written, and the failure must
  // leave no log line.
  env.on_write = [](std::int64_t id, Connection&) -> std::expected<void, std::string> {
    if (id == 1) return std::unexpected(std::string("database is locked"));
    return {};
  };
  LogCapture log;
  run_image_jobs(env.run_of({{1, "a"}, {2, "b"}}));
  ASSERT_EQ(env.calls.size(), 2u);
  EXPECT_EQ(env.calls[0].status, "done");
  EXPECT_EQ(env.calls[1].status, "done");
  EXPECT_TRUE(log.lines().empty());
}

TEST(RunImageJobs, SettingsAreLoadedOnceForTheRun) {
  ImageEnv env;
  // The key changes while the first request is being answered, so a run that read its settings
  // again for each job would send "key-2" with the second.
  env.server.set_responder("/v1/images/generations", [&](const RecordedRequest&) {
    env.set("image_api_key", "key-2");  // a save during the run
    return answer(200, openai_picture());
  });
  run_image_jobs(env.run_of({{1, "a"}, {2, "b"}}));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer key-1");
}

// The OC deleted at some point of a run of two pictures: the run ends there,
// with one line, and writes, asks and leaves nothing more.
TEST(RunImageJobs, AnOcDeletedMeanwhileEndsTheRun) {
  enum class When { kBeforeTheRun, kDuringTheFirstRequest, kWithTheFirstOutcome };
  struct Case {
    const char* what;
    When when;
    bool ai_on;
    int first_status;  // the first request's answer
    std::size_t requests;
    std::vector<std::string> written;  // the statuses written, in order
    std::size_t files;
    std::vector<std::string> log;
  };
  const std::string gone = "E [chat] OC 已删除，丢弃后续写入（oc=oc-1）";
  // With the AI off, the log shows only the deletion line, so the registry is looked at before
  // that switch. A picture that arrives after the deletion leaves neither file nor status. A
  // failed request still logs its own error before the run notices that the OC is gone. In the
  // last case the first outcome was already being written, so its "done" and its file count, but
  // no second request follows.
  const Case cases[] = {
      {"before the run", When::kBeforeTheRun, true, 200, 0, {}, 0, {gone}},
      {"before a run with the AI off", When::kBeforeTheRun, false, 200, 0, {}, 0, {gone}},
      {"while the first picture is drawn", When::kDuringTheFirstRequest, true, 200, 1, {}, 0, {gone}},
      {"while the first picture fails", When::kDuringTheFirstRequest, true, 500, 1, {}, 0,
       {"E [chat] 生图失败(#1): 生图 API 返回错误 500 Internal Server Error: boom", gone}},
      {"with the first outcome", When::kWithTheFirstOutcome, true, 200, 1, {"done"}, 1, {gone}},
  };
  for (const Case& c : cases) {
    ImageEnv env;
    if (!c.ai_on) env.set("ai_enabled", "false");
    const auto delete_her = [&env] { test::exec(env.db(), "DELETE FROM oc_registry WHERE oc_id = 'oc-1'"); };
    if (c.when == When::kBeforeTheRun) delete_her();
    env.server.set_responder("/v1/images/generations", [&](const RecordedRequest&) {
      // The request being answered is already counted, so a size of 1 means this is the first one.
      const bool first = env.server.requests().size() == 1;
      if (first && c.when == When::kDuringTheFirstRequest) delete_her();
      if (first && c.first_status != 200) return answer(c.first_status, "boom");
      return answer(200, openai_picture());
    });
    if (c.when == When::kWithTheFirstOutcome)
      env.on_write = [](std::int64_t, Connection& conn) {
        // Uses the connection handed to the writer, so the deletion joins the transaction of the
        // first status write. The run can notice it only when it next looks at the registry.
        return conn.exec("DELETE FROM oc_registry WHERE oc_id = 'oc-1'");
      };
    LogCapture log;
    run_image_jobs(env.run_of({{1, "a"}, {2, "b"}}));

    EXPECT_EQ(env.server.requests().size(), c.requests) << c.what;
    // The statuses are compared as a whole list, so an extra "failed" for the second job would
    // show up as well.
    std::vector<std::string> written;
    for (const Call& call : env.calls) written.push_back(call.status);
    EXPECT_EQ(written, c.written) << c.what;
    EXPECT_EQ(env.files("chat_images").size(), c.files) << c.what;
    EXPECT_EQ(texts_of(log), c.log) << c.what;
  }
}

// The rows the two callers hand in.
struct RowsEnv : ImageEnv {
  // The highest id belongs to the row just inserted, as long as nothing else adds rows at the same
  // time.
  std::int64_t add_chat(std::string_view oc) const {
    test::exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content, image_status) "
                                 "VALUES ('{}', 'assistant', 'hi', 'pending')",
                                 oc));
    return test::query_int(db(), "SELECT max(id) FROM chat_history");
  }
  std::int64_t add_moment(std::string_view oc) const {
    test::exec(db(), fmt::format("INSERT INTO moments (user_id, author_type, author_name, text_content, image_status) "
                                 "VALUES ('{}', 'oc', 'her', 'text', 'pending')",
                                 oc));
    return test::query_int(db(), "SELECT max(id) FROM moments");
  }
  // Joins path and status into one text, such as "<null> pending", so a single comparison shows
  // whether either of them changed.
  std::string row(std::string_view table, std::int64_t id) const {
    return test::query_text(db(), fmt::format("SELECT coalesce(image_path, '<null>') || ' ' || image_status "
                                              "FROM {} WHERE id = {}",
                                              table, id))
        .value_or("<no row>");
  }
};

TEST(ImageStatusWriters, UpdateOnlyTheOcsRow) {
  RowsEnv env;
  auto mine = env.add_chat("oc-1");
  auto other = env.add_chat("oc-2");
  auto moment = env.add_moment("oc-1");
  auto other_moment = env.add_moment("oc-2");

  auto conn = open_db(env.db()).value();
  ASSERT_TRUE(set_chat_image(conn, "oc-1", mine, "chat_images/ai-x.jpg", "done"));
  // An UPDATE that matches no row still succeeds in SQLite, so the return value can't show whether
  // anything was written. The row checks below do that.
  ASSERT_TRUE(set_chat_image(conn, "oc-1", other, "chat_images/ai-y.jpg", "done"));  // not oc-1's row
  ASSERT_TRUE(set_moment_image(conn, "oc-1", moment, std::nullopt, "failed"));
  ASSERT_TRUE(set_moment_image(conn, "oc-1", other_moment, std::nullopt, "failed"));
  ASSERT_TRUE(set_chat_image(conn, "oc-1", 99999, std::nullopt, "failed"));  // gone: no error

  EXPECT_EQ(env.row("chat_history", mine), "chat_images/ai-x.jpg done");
  EXPECT_EQ(env.row("chat_history", other), "<null> pending");
  EXPECT_EQ(env.row("moments", moment), "<null> failed");
  EXPECT_EQ(env.row("moments", other_moment), "<null> pending");
}

TEST(ImageStatusWriters, ADatabaseErrorIsReturned) {
  CloudEnv env;  // base schema only: no moments table
  auto conn = open_db(env.db()).value();
  // The missing table makes the statement itself fail, unlike a missing row, which the test above
  // expects to pass without an error.
  auto r = set_moment_image(conn, "oc-1", 1, std::nullopt, "failed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: moments");
}

TEST(RunImageJobs, WithTheChatWriterTheRowsEndDoneOrFailed) {
  RowsEnv env;
  auto first = env.add_chat("oc-1");
  auto second = env.add_chat("oc-1");
  // A 200 reply with an empty data list carries no picture, so the job must end as failed although
  // the request succeeded.
  env.server.push_reply(answer(200, R"({"data":[]})"));
  env.server.push_reply(answer(200, openai_picture()));
  auto run = env.run_of({{first, "a"}, {second, "b"}});
  // Replaces the recording callback, so calls stays empty here and the outcomes are read from the
  // table instead.
  run.write_status = set_chat_image;
  run_image_jobs(run);
  EXPECT_EQ(env.row("chat_history", first), "<null> failed");
  std::string done = env.row("chat_history", second);
  ASSERT_TRUE(done.ends_with(" done")) << done;
  // Cuts off the 5 characters of " done" and leaves the stored path, which is relative to the
  // database's folder.
  std::string path = done.substr(0, done.size() - 5);
  expect_image_path(path, "chat_images", "jpg");
  EXPECT_EQ(env.read(path), kPicture);
}

}  // namespace
}  // namespace mirelo
