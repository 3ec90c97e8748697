/*
 * Runs every row of the gone-OC table through one scenario: an OC is deleted while a job of hers
 * waits for the model's answer. GoneOcEnv holds the first request on the chosen path, the test
 * deletes her and then lets the answer go. footprint_of counts what names her just after the
 * delete and again when the job and its follow-up tasks have ended, and the two must match.
 * Requests recorded after the held one are checked too. The memory extraction row is defined here;
 * other files add theirs by instantiating the same suite.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "commands/chat/memory_extract.h"
#include "commands/persona/crud.h"
#include "commands/persona/delete.h"
#include "db/query.h"
#include "gone_oc.h"
#include "platform/events.h"

namespace mirelo::test {

using namespace std::chrono_literals;

GoneOcEnv::GoneOcEnv(std::string held_path, FakeReply answer)
    : asked_future_(asked_.get_future().share()), released_future_(released_.get_future().share()) {
  server.set_responder(held_path, [this, answer](const RecordedRequest&) {
    bool first = false;
    {
      // Only the first request on this path is held; later ones get the same answer at once, so
      // follow-up calls show up in the record.
      std::lock_guard lock(mutex_);
      if (!held_) {
        held_ = first = true;
        held_index_ = server.requests().size() - 1;
      }
    }
    // The wait is outside the lock because release() needs the same mutex; holding it here would
    // block the release until the 60 seconds ran out.
    if (first) {
      asked_.set_value();
      released_future_.wait_for(60s);
    }
    return answer;
  });
  // A job held on another path may still call the chat model, which then answers without waiting.
  if (held_path != "/chat") server.set_reply("/chat", answer);
}

GoneOcEnv::~GoneOcEnv() {
  // A test that stopped early must not leave the held request waiting.
  std::lock_guard lock(mutex_);
  // A promise takes its value once and a second set_value throws, so an earlier release() is
  // looked for first.
  if (released_future_.wait_for(0s) != std::future_status::ready) released_.set_value();
}

bool GoneOcEnv::wait_until_asked() { return asked_future_.wait_for(20s) == std::future_status::ready; }

// Call at most once for each environment, as a second call throws std::future_error.
void GoneOcEnv::release() {
  std::lock_guard lock(mutex_);
  released_.set_value();
}

// With nothing held, all requests are returned. With held_index_ 2 and five requests recorded,
// those at 2 + 1 = 3 and 4 come back.
std::vector<RecordedRequest> GoneOcEnv::requests_after_held() const {
  std::vector<RecordedRequest> all = server.requests();
  std::lock_guard lock(mutex_);
  if (!held_) return all;
  return {all.begin() + static_cast<std::ptrdiff_t>(held_index_ + 1), all.end()};
}

std::string GoneOcEnv::make_oc(const std::string& name) const {
  return create_oc(db(), CreateOcArgs{name, "gentle", "", "", std::nullopt}).value().get<std::string>();
}

// Reads the tables from the schema itself, so a new table with one of the naming columns is
// counted without a change here. Zero counts are left out, and a row naming her in two columns
// counts under both.
std::map<std::string, std::int64_t> footprint_of(const std::filesystem::path& db, const std::string& oc_id) {
  static constexpr std::string_view kNamingColumns[] = {"user_id",   "oc_id",  "author_id", "member_id",
                                                        "src_id",    "dst_id", "oc_a",      "oc_b"};
  std::map<std::string, std::int64_t> out;
  auto conn = open_db(db).value();
  std::vector<std::string> tables;
  {
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "AND sql NOT LIKE 'CREATE VIRTUAL%'")
                    .value();
    while (stmt.step().value()) tables.push_back(stmt.column_text(0));
  }
  for (const std::string& table : tables) {
    auto info = conn.prepare("SELECT name FROM pragma_table_info(?1)").value();
    EXPECT_TRUE(info.bind(1, table));
    std::vector<std::string> columns;
    while (info.step().value()) columns.push_back(info.column_text(0));
    for (const std::string& column : columns) {
      if (std::find(std::begin(kNamingColumns), std::end(kNamingColumns), column) == std::end(kNamingColumns))
        continue;
      // Table and column names cannot be bound as parameters, so they are formatted in, quoted;
      // only the id is bound.
      const std::int64_t n =
          query_int(conn, fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE \"{}\" = ?1", table, column), oc_id).value();
      if (n > 0) out[table + "." + column] = n;
    }
  }
  // Looks for the id anywhere in the key, not in the value: "active_oc_id" set to her id is not
  // counted.
  const std::int64_t settings = query_int(conn, "SELECT COUNT(*) FROM app_meta WHERE instr(key, ?1) > 0", oc_id).value();
  if (settings > 0) out["app_meta"] = settings;
  std::int64_t files = 0;
  // Files are counted whoever they belong to; a folder that does not exist sets ec and adds
  // nothing.
  for (const char* folder : {"chat_images", "moments"}) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(db.parent_path() / folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++files;
  }
  if (files > 0) out["files"] = files;
  return out;
}

TEST_P(GoneOcJobs, StoresNothingOfHersAndAsksNothingMoreOnceSheIsDeleted) {
  const GoneOcJob& job = GetParam();
  GoneOcEnv env(job.held_path, job.answer);
  const std::string other = env.make_oc("Keiko");
  const std::string her = env.make_oc("Sayaka");
  env.set("active_oc_id", other);
  if (job.arrange) job.arrange(env, her, other);

  auto running = std::async(std::launch::async, [&] { job.run(env, her); });
  if (!env.wait_until_asked()) {
    env.release();
    running.get();
    FAIL() << "the job never asked the model";
  }
  RecordingEventSink events;
  ASSERT_TRUE(delete_oc(env.db(), events, env.runtime, her));
  // The baseline is what the delete itself leaves, which need not be empty.
  const auto after_delete = footprint_of(env.db(), her);
  env.release();
  running.get();
  env.runtime.shutdown();  // lets the follow-up tasks the job started run to their end

  EXPECT_EQ(footprint_of(env.db(), her), after_delete);
  for (const RecordedRequest& r : env.requests_after_held()) {
    // A row without asks_for_her lets no later request pass.
    const bool hers = job.asks_for_her ? job.asks_for_her(r, her) : true;
    EXPECT_FALSE(hers) << "asked for her after the delete: " << r.target << " " << r.body;
  }
}

namespace {

std::vector<GoneOcJob> memory_extraction_jobs() {
  // Each part of this answer, if stored, would change something of hers: a memory, the trust value
  // and the answer to stage 0.
  const std::string reply =
      R"({"memories":[{"memory":"has a cat named Tofu","tags":"cat","importance":6}],)"
      R"("relationship":{"trust_delta":3},"registration":{"expected_stage":0,"outcome":"answer","value":"Mi"}})";
  GoneOcJob extraction;
  extraction.name = "MemoryExtraction";
  extraction.answer = says(reply);
  extraction.run = [](GoneOcEnv& env, const std::string& her) {
    run_memory_extract(env.runtime, MemoryExtractInput{env.db(), her, "I adopted a cat", "How lovely!", 0, 30s});
  };
  return {extraction};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(MemoryExtraction, GoneOcJobs, ::testing::ValuesIn(memory_extraction_jobs()),
                         gone_oc_job_name);

}  // namespace mirelo::test
