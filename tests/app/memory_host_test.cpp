// The memory and quip commands, the quip refresh and the start-up embedding
// back-fill, through the headless host against a fake cloud service.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>

#include "app/headless_host.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/prompt/side_prompts.h"
#include "embedding/embed_test_util.h"
#include "quip_refresh.h"
#include "support/cloud_env.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

#include "db/memory_texts.inc"
#include "memory/example_texts.inc"
#include "quip_refresh_texts.inc"

// Fixture with a fake cloud service in the test's own process. As a member of the derived class,
// cloud is destroyed before the inherited host_, so a host that a failed test left running can
// outlive the server it talks to.
struct MemoryHostTest : HeadlessHostTest {
  FakeHttpServer cloud;

  // Every line the host has logged so far.
  std::vector<std::string> host_lines() const {
    // The log is reopened and read whole on each call. HostProcess truncates host.err at every
    // start, so the lines belong to the latest run only.
    std::ifstream in(root_ / "host.err");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Counts whole lines, so text must carry its prefix, such as "[memory] ", and no newline. A
  // match within a longer line does not count.
  std::int64_t host_count(const std::string& text) const {
    auto lines = host_lines();
    return std::count(lines.begin(), lines.end(), text);
  }
  // Polls every 200 ms until the limit. A line logged earlier in the same run counts too, so true
  // does not mean that it came after the call.
  bool wait_for_line(const std::string& text, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (host_count(text) > 0) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // A first start creates the database; the cloud address is a setting.
  void start_with_cloud() {
    ASSERT_NO_FATAL_FAILURE(start());
    quit_and_expect_exit_zero();
    // Written while no host runs, between the first start, which makes the tables, and the second,
    // which has the address from its beginning. REPLACE keeps a row that already exists from
    // failing the insert.
    exec(db(), fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('cloud_base_url', '{}')",
                           cloud.base_url()));
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void log_in() {
    // The reply must be in place before the command, because the host calls the service while
    // answering cloud_login.
    cloud.set_reply("/account/login",
                    answer(200, R"({"token":"tok-1","account":{"email":"me@example.com","usage_today":)"
                                R"({"requests":0,"rounds":0,"tokens_in":0,"tokens_out":0}}})"));
    Reply r = ipc("cloud_login", R"({"email":"me@example.com","password":"pw"})");
    ASSERT_TRUE(r.body.starts_with(R"({"ok":{"logged_in":true)")) << r.body;
  }
  Json ok(const std::string& command, const std::string& args = "{}") {
    Reply r = ipc(command, args);
    // A wrong answer is recorded as a non-fatal failure and yields a null Json. A caller that
    // compares with Json(nullptr) then passes its own check, but the test still fails here.
    auto body = read_json<Json>(r.body);
    EXPECT_TRUE(body && body->contains("ok")) << command << " " << args << ": " << r.body;
    return body && body->contains("ok") ? (*body)["ok"] : Json();
  }
  std::string args(const Json& object) { return write_json(object); }
  // The OC "default" of a first start, registered: memories are kept only for
  // registered OCs.
  void register_default_oc() { exec(db(), "INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')"); }
};

TEST_F(MemoryHostTest, MemoryCommandsOfTheActiveOc) {
  ASSERT_NO_FATAL_FAILURE(start());
  register_default_oc();
  EXPECT_EQ(ok("get_memories_cmd"), Json::array());
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"likes rainy days"})"), Json(nullptr));
  // An importance out of range is accepted and limited, not refused: 99 is listed as 10 below.
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"plays chess on sundays","tags":"chess,sunday","importance":99})"),
            Json(nullptr));
  // Explicit nulls act like absent fields. The row below has empty tags and importance 5, as the
  // first memory does, and its outer spaces are kept.
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"  spaces kept  ","tags":null,"importance":null})"), Json(nullptr));
  Json listed = ok("get_memories_cmd");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["memory_content"], "plays chess on sundays");
  EXPECT_EQ(listed[0]["importance_score"], 10);
  EXPECT_EQ(listed[0]["tags"], "chess,sunday");
  for (const Json& m : listed) {
    EXPECT_EQ(m["source_group_id"], Json(nullptr));
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    // The vectors are compared in order, so this fixes the sequence of the keys as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "memory_content", "tags", "importance_score", "created_at",
                                              "source_group_id", "source_speaker"}));
  }
  // In SQL, || with a NULL operand gives NULL, so the expected "likes rainy days||5|default" also
  // shows that absent tags are stored as an empty string.
  EXPECT_EQ(query_column(db(), "SELECT memory_content || '|' || tags || '|' || importance_score || '|' || user_id FROM "
                               "long_term_memory WHERE memory_content <> 'plays chess on sundays' ORDER BY id"),
            (std::vector<std::string>{"likes rainy days||5|default", "  spaces kept  ||5|default"}));

  // Both kinds of duplicate answer null, with their lines, and add nothing.
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"likes rainy days","importance":8})"), Json(nullptr));
  // This text is not equal to a stored one but contains "likes rainy days", which makes it the
  // fuzzy kind.
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"she likes rainy days a lot"})"), Json(nullptr));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM long_term_memory"), 3);
  // The exact duplicate with importance 8 raised the stored 5 to 8, although it added no row.
  EXPECT_EQ(query_int(db(), "SELECT importance_score FROM long_term_memory WHERE memory_content = 'likes rainy days'"),
            8);
  EXPECT_EQ(host_count(std::string("[memory] ") + kExactDuplicateLine), 1);
  EXPECT_EQ(host_count(std::string("[memory] ") + kFuzzyDuplicateLine), 1);

  // "%" and "_" are themselves.
  EXPECT_EQ(ok("save_memory_cmd", args(Json{{"content", kPercentUnderscore}})), Json(nullptr));
  // Skips the first five bytes of kPercentUnderscore and puts "100ab" in their place, with "!" at
  // the end. If "%" and "_" worked as wildcards, this text could pass for a duplicate; the count
  // going from 3 to 5 shows that both were stored.
  EXPECT_EQ(ok("save_memory_cmd", args(Json{{"content", std::string("100ab") + (kPercentUnderscore + 5) + "!"}})),
            Json(nullptr));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM long_term_memory"), 5);
  EXPECT_EQ(ok("get_memory_embedding_coverage"), (Json{{"embedded", 0}, {"total", 5}}));

  // Refused before the body runs: nothing stored.
  for (const char* bad : {R"({})", R"({"content":5})", R"({"content":"x","importance":"7"})",
                          R"({"content":"x","importance":7.5})", R"({"content":"x","tags":3})"}) {
    // The cases are a missing content and wrong types, including the fraction 7.5. Unlike the 99
    // above, which has the right type, these are refused.
    Reply r = ipc("save_memory_cmd", bad);
    EXPECT_TRUE(r.body.starts_with(R"({"err":"invalid args `)")) << bad << ": " << r.body;
  }
  for (const char* bad : {R"({})", R"({"id":"3"})", R"({"id":1.5})"})
    EXPECT_TRUE(ipc("delete_memory_cmd", bad).body.starts_with(R"({"err":"invalid args `id`)")) << bad;
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM long_term_memory"), 5);

  // Deleting cleans the OC's scenes; another OC's memory is out of reach.
  const auto id = query_int(db(), "SELECT id FROM long_term_memory WHERE memory_content = 'likes rainy days'");
  // The placeholder {0} puts the same memory id into both scenes: one has two members, the other
  // three.
  exec(db(), fmt::format("INSERT INTO memory_scenes (user_id, title, summary, member_ids) VALUES ('default', 't', "
                         "'s', '[{0},77]'), ('default', 't', 's', '[{0},77,78]'); INSERT INTO long_term_memory "
                         "(user_id, memory_content) VALUES ('someone', 'not yours')",
                         id));
  const auto foreign = query_int(db(), "SELECT id FROM long_term_memory WHERE user_id = 'someone'");
  EXPECT_EQ(ok("delete_memory_cmd", fmt::format(R"({{"id":{}}})", id)), Json(nullptr));
  // A foreign id and an unknown id both answer null like a real deletion, so only the database
  // shows that the other OC's row survived.
  EXPECT_EQ(ok("delete_memory_cmd", fmt::format(R"({{"id":{}}})", foreign)), Json(nullptr));
  EXPECT_EQ(ok("delete_memory_cmd", R"({"id":99999})"), Json(nullptr));
  // Without the deleted id the scenes would hold [77] and [77,78]. The one left with a single
  // member is removed, the other stays.
  EXPECT_EQ(query_column(db(), "SELECT member_ids FROM memory_scenes"), (std::vector<std::string>{"[77,78]"}));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM long_term_memory WHERE user_id = 'someone'"), 1);
  // Five memories less the deleted one. The row of "someone" is not counted.
  EXPECT_EQ(ok("get_memory_embedding_coverage"), (Json{{"embedded", 0}, {"total", 4}}));
  quit_and_expect_exit_zero();
}

TEST_F(MemoryHostTest, QuipPicksForTheActiveOc) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto group = [&](std::string_view mood) {
    return query_column(db(), fmt::format("SELECT content FROM quip_pool WHERE user_id = 'default' AND scene_tag = "
                                          "'coding' AND mood = '{}'",
                                          mood));
  };
  // Both rows are 25 hours old and differ only in their owner, so that the history check below can
  // tell whose old rows are cleared.
  exec(db(), "INSERT INTO quip_history (user_id, quip_id, scene_tag, shown_at) VALUES "
             "('default', 1, 'old', datetime('now', '-25 hours')), ('someone', 1, 'old', datetime('now', '-25 hours'))");
  // The mood "spoiled" has to be answered from the "clingy" group.
  Json first = ok("get_random_quip", R"({"sceneTag":"coding","mood":"spoiled"})");
  ASSERT_TRUE(first.is_string()) << first;
  auto clingy = group("clingy");
  EXPECT_NE(std::find(clingy.begin(), clingy.end(), first.get<std::string>()), clingy.end());
  // An unknown mood falls back to the neutral group instead of failing.
  Json second = ok("get_random_quip", R"({"sceneTag":"coding","mood":"no such mood"})");
  ASSERT_TRUE(second.is_string()) << second;
  auto neutral = group("neutral");
  EXPECT_NE(std::find(neutral.begin(), neutral.end(), second.get<std::string>()), neutral.end());
  // A third quip of the scene within ten minutes is not shown.
  EXPECT_EQ(ok("get_random_quip", R"({"sceneTag":"coding","mood":"happy"})"), Json(nullptr));
  EXPECT_EQ(ok("get_random_quip", R"({"sceneTag":"no-such-scene","mood":"happy"})"), Json(nullptr));
  // The old row of "default" is gone and that of "someone" remains. The two quips shown added one
  // row each, the two null answers none.
  EXPECT_EQ(query_column(db(), "SELECT user_id || ':' || scene_tag FROM quip_history ORDER BY id"),
            (std::vector<std::string>{"someone:old", "default:coding", "default:coding"}));
  EXPECT_TRUE(ipc("get_random_quip", R"({"sceneTag":"coding"})").body.starts_with(R"({"err":"invalid args `mood`)"));

  // No repeat within the hour: a group of three gives three different quips.
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Removes the scene's own rows so that the limit of two quips in ten minutes does not stop the
    // third round.
    exec(db(), "DELETE FROM quip_history WHERE scene_tag = 'browsing:video'");
    Json q = ok("get_random_quip", R"({"sceneTag":"browsing:video","mood":"sad"})");
    ASSERT_TRUE(q.is_string()) << i;
    seen.insert(q.get<std::string>());
    // Shown elsewhere just now: the hour rule looks at every scene.
    std::string quoted = q.get<std::string>();
    // Doubles each single quote for the SQL literal. In "it's" the quote is at 2; after the insert
    // the search goes on at 4, past both quotes, so it does not find the same one again.
    for (std::size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2) quoted.insert(at, "'");
    exec(db(), fmt::format("INSERT INTO quip_history (user_id, quip_id, scene_tag) SELECT 'default', id, 'elsewhere' "
                           "FROM quip_pool WHERE user_id = 'default' AND content = '{}'",
                           quoted));
  }
  // Three draws from a group of three give three different texts only if no draw repeated an
  // earlier one.
  EXPECT_EQ(seen.size(), 3u);
  quit_and_expect_exit_zero();
}

TEST_F(MemoryHostTest, StartUpEmbedsTheActiveOcsMemories) {
  ASSERT_NO_FATAL_FAILURE(start_with_cloud());
  ASSERT_NO_FATAL_FAILURE(log_in());
  register_default_oc();
  EXPECT_EQ(ok("save_memory_cmd", R"({"content":"likes rainy days"})"), Json(nullptr));
  EXPECT_EQ(ok("get_memory_embedding_coverage"), (Json{{"embedded", 0}, {"total", 1}}));
  quit_and_expect_exit_zero();

  // Set while no host runs, so the back-fill of the next start finds its answer ready.
  cloud.set_reply("/embed", answer(200, embed_body(1)));
  ASSERT_NO_FATAL_FAILURE(start());
  Json coverage;
  // start() waits only until the start-up tasks have read, not until the embedding is stored, so
  // the coverage is polled for about ten seconds. The null initial value makes sure of at least
  // one query.
  for (int i = 0; i < 100 && coverage != Json{{"embedded", 1}, {"total", 1}}; ++i) {
    std::this_thread::sleep_for(100ms);
    coverage = ok("get_memory_embedding_coverage");
  }
  EXPECT_EQ(coverage, (Json{{"embedded", 1}, {"total", 1}}));
  quit_and_expect_exit_zero();
}

// A full refresh: 50 model requests, a pause apart.  The host paces them 0.2 s
// apart instead of the product's 2 s (test_memory checks that one), so the run
// takes seconds and still stays in flight long enough for the second trigger.
TEST_F(MemoryHostTest, SwitchingToADueOcRefreshesAllItsQuipGroups) {
  constexpr auto kPause = 200ms;
  // Must come before start_with_cloud(), since start() hands args_ to the new process. Both of its
  // starts get the flag.
  args_ = {"--quip-pause-ms", std::to_string(kPause.count())};
  ASSERT_NO_FATAL_FAILURE(start_with_cloud());
  ASSERT_NO_FATAL_FAILURE(log_in());
  const std::string oc =
      ok("create_oc", R"({"ocName":"Mia","corePersonality":"gentle","backgroundStory":"","speakingStyle":""})")
          .get<std::string>();
  for (std::uint64_t g = 0; g < kQuipGroups; ++g) {
    Json body = Json::object();
    // The content is a string that itself holds a JSON array. Numbering the replies by group lets
    // the checks below see which reply ended up in which group.
    body["content"] = fmt::format(R"(["g{0}-a","g{0}-b","g{0}-c"])", g);
    cloud.push_reply(answer(200, write_json(body)));
  }
  const auto begin = unix_now_secs();
  EXPECT_EQ(ok("switch_active_oc", args(Json{{"ocId", oc}})), Json(nullptr));
  // Wait for the run to hold the flag, then trigger again.
  for (int i = 0; i < 100 && cloud.requests().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  // Kept to compare after the run: a second run would write its own start time over it.
  const auto started = meta(db(), oc + ":quip_refresh_started_at");
  EXPECT_EQ(ok("switch_active_oc", args(Json{{"ocId", oc}})), Json(nullptr));
  EXPECT_TRUE(wait_for_line(std::string("[quip_refresh] ") + kInFlightLine, 10s));

  // The 49 pauses between 50 requests take at least 9.8 s. Waiting for this line also means that
  // the checks below read a finished run.
  ASSERT_TRUE(wait_for_line(std::string("[quip_refresh] ") + fmt::format(kDoneLine, 50, 0), 180s));
  const auto end = unix_now_secs();
  EXPECT_EQ(meta(db(), oc + ":quip_refresh_started_at"), started) << "the second trigger started nothing";

  auto requests = cloud.requests();
  std::vector<RecordedRequest> chats;
  for (auto& r : requests)
    if (r.target == "/chat") chats.push_back(r);
  // Fatal on a mismatch, because the loop below indexes chats by group.
  ASSERT_EQ(chats.size(), kQuipGroups);
  const OcPersona persona = load_persona(db(), oc).value().value();
  for (std::uint64_t g = 0; g < kQuipGroups; ++g) {
    // Moods change fastest: the first kQuipMoods.size() requests go through every mood of the
    // first scene, then the next scene begins.
    const auto scene = kQuipScenes[g / kQuipMoods.size()];
    const auto mood = kQuipMoods[g % kQuipMoods.size()];
    EXPECT_EQ(chats[g].body, chat_request_body(build_quip_prompt(persona, scene, mood), 0.9, 500, RequestKind::Life))
        << g;
    if (g > 0) {
      // Measured between arrivals at the fake server, so the time of the request itself is
      // included and only a lower bound can be checked.
      EXPECT_GE(chats[g].received - chats[g - 1].received, kPause) << g;
    }
    // Exact equality means that the group holds the three new quips and nothing else, in the order
    // of the reply.
    EXPECT_EQ(query_column(db(), fmt::format("SELECT content FROM quip_pool WHERE user_id = '{}' AND scene_tag = '{}' "
                                             "AND mood = '{}' ORDER BY id",
                                             oc, scene, mood)),
              (std::vector<std::string>{fmt::format("g{}-a", g), fmt::format("g{}-b", g), fmt::format("g{}-c", g)}));
  }
  // A completed run leaves the cursor at the beginning and the flag cleared.
  EXPECT_EQ(meta(db(), oc + ":quip_refresh_cursor"), "0");
  EXPECT_EQ(meta(db(), oc + ":quip_refresh_in_progress"), "false");
  for (const char* key : {":quip_refresh_started_at", ":last_quip_refresh_at"}) {
    auto stamp = meta(db(), oc + key);
    ASSERT_TRUE(stamp) << key;
    // The stamps are Unix seconds stored as text. Both must lie between begin, taken before the
    // first trigger, and end, taken after the finishing line was seen.
    const auto seconds = std::stoull(*stamp);
    EXPECT_GE(seconds, begin) << key;
    EXPECT_LE(seconds, end) << key;
  }
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
