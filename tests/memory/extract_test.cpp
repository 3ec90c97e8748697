/*
 * Checks how one chat exchange becomes stored memories, a relationship change and an onboarding
 * answer. A test queues a reply on a fake server, runs the extraction in the calling thread and
 * then reads the database, the requests and the log. Embedding the new rows happens in a separate
 * task, so a test that depends on it has to poll. The onboarding stage is captured when the
 * extraction is started and compared with the stored one when the answer is written, which the
 * last two tests check from both sides.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json_write.h"
#include "commands/chat/memory_extract.h"
#include "commands/persona/crud.h"
#include "db/meta.h"
#include "db/onboarding.h"
#include "deepseek/prompt/side_prompts.h"
#include "embedding/embed_test_util.h"
#include "memory/fixture.h"
#include "relationship.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/chat/memory_extract_texts.inc"
#include "db/memory_texts.inc"
#include "memory/example_texts.inc"

using namespace std::chrono_literals;

// Builds a log line as the code under test writes it, with the tag in brackets and then the text.
// The format is checked against its arguments at compile time, so a changed text with other
// placeholders breaks the build.
template <typename... Args>
std::string line(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format("[{}] ", tag) + fmt::format(f, std::forward<Args>(args)...);
}

struct ExtractTest : ::testing::Test {
  // The OC created in the constructor lives in this environment's database, and `input` and the
  // queries below use the same one.
  MemoryEnv env;
  std::string oc;

  ExtractTest() {
    oc = create_oc(env.db(), CreateOcArgs{"Mia", "gentle", "", "", std::nullopt}).value().get<std::string>();
  }
  // `stage` is the onboarding stage captured at the start of the task; nullopt stands for an
  // exchange outside onboarding.
  MemoryExtractInput input(std::optional<int> stage = std::nullopt) {
    return MemoryExtractInput{env.db(), oc, "I adopted a cat", "How lovely!", stage, 10s};
  }
  // The reply has to be queued before the call, because run_memory_extract does its request before
  // it returns.
  void run(const std::string& reply, std::optional<int> stage = std::nullopt) {
    env.server.push_reply(says(reply));
    run_memory_extract(env.runtime, input(stage));
  }
  // Joins content, tags and importance into one text for each row, for example "works night
  // shifts|work,night|1". Sorting by id gives the order in which the rows were stored.
  std::vector<std::string> memories() {
    return query_column(env.db(), fmt::format("SELECT memory_content || '|' || tags || '|' || importance_score FROM "
                                              "long_term_memory WHERE user_id = '{}' ORDER BY id",
                                              oc));
  }
  std::optional<std::string> stage() { return env.meta(oc_meta_key(oc, "onboarding_stage")); }
  std::optional<std::string> persona_column(std::string_view column) {
    return query_text(env.db(), fmt::format("SELECT {} FROM oc_personas WHERE user_id = '{}'", column, oc));
  }
  // Waits for the embedding task of the new rows (it runs on its own).
  bool wait_for_embedding(std::int64_t expected_rows) {
    // Polls 500 times with 10 ms between, so it gives up after about 5 seconds. COUNT(embedding)
    // skips NULL, so rows still without a vector are not counted.
    for (int i = 0; i < 500; ++i) {
      if (env.count(fmt::format("SELECT COUNT(embedding) FROM long_term_memory WHERE user_id = '{}'", oc)) ==
          expected_rows)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(ExtractTest, TheRequestIsTheExtractionPromptWithTheFirstTwentyMemories) {
  std::vector<std::string> known;
  for (int i = 0; i < 25; ++i) {
    // Most important first, so the first 20 are those with the higher numbers.
    env.put(oc, fmt::format("fact number {}", i), "", i % 10 + 1, std::nullopt, fmt::format("2025-01-01 00:00:{:02}", i));
  }
  // The expected list comes from list_memories, so the test follows whatever order that gives and
  // adds only the cut from 25 to 20.
  const auto stored = list_memories(env.db(), oc).value();
  for (const auto& m : stored) known.push_back(m.memory_content);
  known.resize(20);
  run(R"({"memories":[]})", 1);
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/chat");
  // The whole body is compared, so a change to the prompt, the two numbers or the request kind
  // shows here. The registration part carries the assistant's text and the captured stage 1.
  EXPECT_EQ(requests[0].body,
            chat_request_body(build_memory_extract_prompt("I adopted a cat", "How lovely!", known,
                                                          RegistrationCheck{"How lovely!", 1}),
                              0.85, 700, RequestKind::Life));
}

TEST_F(ExtractTest, NewMemoriesAreStoredAndOnlyTheyAreEmbedded) {
  // Stored beforehand with importance 5 and without a vector. The reply repeats its text with 7,
  // which must raise the importance instead of adding a row.
  ASSERT_TRUE(save_memory(env.db(), oc, "has a cat named Tofu", "cat", 5).value());
  env.server.set_reply("/embed", answer(200, embed_body(1)));
  LogCapture log;
  const std::string reply =
      R"({"memories":[{"memory":"has a cat named Tofu","tags":"cat","importance":7},)"
      R"({"memory":"","tags":"x","importance":5},)"
      R"(["works night shifts","work,night",0]],"relationship":{"familiarity_delta":2,"tone":"warm"}})";
  run(reply);
  // Of the three entries, the first updates the known row, the second is dropped for its blank
  // text and the third, in array form, is added. Its importance 0 is raised to 1, the lowest value
  // stored.
  EXPECT_EQ(memories(), (std::vector<std::string>{"has a cat named Tofu|cat|7", "works night shifts|work,night|1"}));
  // The logged 3 counts what was parsed, including the blank entry that is not stored.
  EXPECT_TRUE(log.contains(line("memory", kParsedLine, 3, reply.size())));
  EXPECT_TRUE(log.contains(line("memory", kExactDuplicateLine)));
  // Only one of the two rows may get a vector. The known fact has none and is not embedded now,
  // since its text is not new.
  ASSERT_TRUE(wait_for_embedding(1));
  std::vector<std::string> embed_bodies;
  for (const auto& r : env.server.requests())
    if (r.target == "/embed") embed_bodies.push_back(r.body);
  ASSERT_EQ(embed_bodies.size(), 1u);
  EXPECT_NE(embed_bodies[0].find("works night shifts"), std::string::npos);
  EXPECT_EQ(embed_bodies[0].find("Tofu"), std::string::npos);
  auto state = parse_relationship_state(persona_column("relationship_state").value_or(""));
  EXPECT_EQ(state.familiarity, 2);
  EXPECT_EQ(state.tone, "warm");
}

TEST_F(ExtractTest, ARejectedReplyOrAFailedCallStoresNothing) {
  env.set(oc_meta_key(oc, "onboarding_stage"), "0");
  const std::string before = persona_column("relationship_state").value_or("");
  {
    LogCapture log;
    // The importance is a string, and this one fault rejects the reply as a whole. The
    // registration and the relationship part are well formed, so a partial use of the reply would
    // move the stage or the familiarity.
    run(R"({"memories":[{"memory":"a","tags":"t","importance":"7"}],)"
        R"("registration":{"expected_stage":0,"outcome":"default"},"relationship":{"familiarity_delta":3}})",
        0);
    EXPECT_TRUE(memories().empty());
    EXPECT_EQ(stage(), "0");
    EXPECT_EQ(persona_column("relationship_state").value_or(""), before);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].is_error);
    // Filling the format with an empty detail leaves its fixed start, so the test does not depend
    // on the wording of the parse error.
    const std::string head = line("memory", kRejectedLine, "");
    EXPECT_EQ(log.lines()[0].text.substr(0, head.size()), head);
  }
  {
    // A failed HTTP call takes another path than a bad reply: it has its own log line, and there
    // is nothing to parse.
    env.server.push_reply(answer(500));
    LogCapture log;
    run_memory_extract(env.runtime, input(0));
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string head = line("memory", kExtractFailedLine, "");
    EXPECT_EQ(log.lines()[0].text.substr(0, head.size()), head);
    EXPECT_TRUE(memories().empty());
  }
}

TEST_F(ExtractTest, RegistrationMovesTheStageOnlyForTheCapturedStage) {
  // `stored_stage` is what the database holds and `captured` what the task saw at its start; the
  // registration goes through only if both agree with the reply's expected_stage. `log` is a short
  // key that the loop turns into the full line, and an empty one means that nothing may be logged.
  struct Case {
    const char* what;
    std::string stored_stage;
    int captured;
    RegistrationReply reply;
    std::string stage_after;
    std::optional<std::pair<const char*, std::string>> column;  // persona column and its value
    std::string log;
  } cases[] = {
      {"answer at stage 0", "0", 0, {0, "answer", kSpacedAnswer + std::string(" and more words")}, "1",
       std::pair("user_call", std::string(kSpacedAnswerStored)), "registered"},
      {"default at stage 1", "1", 1, {1, "default", ""}, "2", std::pair("relationship_origin", std::string(kDefaultOrigin)),
       "registered"},
      {"default at stage 0", "0", 0, {0, "default", ""}, "1", std::pair("user_call", std::string(kDefaultUserCall)),
       "registered"},
      {"default at stage 2 stores the empty text", "2", 2, {2, "default", ""}, "done",
       std::pair("taboo_topics", std::string()), "registered"},
      {"reply for another stage", "1", 1, {0, "answer", "x"}, "1", std::nullopt, "mismatch"},
      {"outcome none", "1", 1, {1, "none", ""}, "1", std::nullopt, ""},
      {"an AI phrase", "2", 2, {2, "answer", "As an AI I have no topics"}, "2", std::nullopt, "ai"},
      {"the stage moved meanwhile", "1", 0, {0, "answer", "Kai"}, "1", std::nullopt, "cas"},
  };
  for (const auto& c : cases) {
    // Puts a known text into the three columns before each case. The default at stage 2 stores an
    // empty text, which could not be told from an untouched column if the column were empty
    // already.
    env.sql(fmt::format("UPDATE oc_personas SET user_call = 'before', relationship_origin = 'before', taboo_topics = "
                        "'before' WHERE user_id = '{}'",
                        oc));
    env.set(oc_meta_key(oc, "onboarding_stage"), c.stored_stage);
    LogCapture log;
    apply_onboarding_registration(env.db(), oc, c.reply, c.captured);
    EXPECT_EQ(stage(), c.stage_after) << c.what;
    if (c.column) {
      EXPECT_EQ(persona_column(c.column->first), c.column->second) << c.what;
    }
    // Stays empty for the outcome "none", so that case also fails on an unexpected line.
    std::vector<std::string> expected;
    if (std::string_view(c.log) == "registered") expected = {line("onboarding", kRegisteredLine, c.captured, oc)};
    if (std::string_view(c.log) == "mismatch")
      expected = {line("onboarding", kStageMismatchLine, c.reply.expected_stage, c.captured, oc)};
    if (std::string_view(c.log) == "ai") expected = {line("onboarding", kAiPhraseValueLine, oc)};
    if (std::string_view(c.log) == "cas") expected = {line("onboarding", kCasLostLine, c.captured, oc)};
    std::vector<std::string> got;
    for (const auto& l : log.lines()) got.push_back(l.text);
    EXPECT_EQ(got, expected) << c.what;
  }
}

TEST_F(ExtractTest, ARegistrationWithoutOnboardingIsIgnored) {
  env.set(oc_meta_key(oc, "onboarding_stage"), "done");
  // No stage is passed, so the registration in the reply has to be ignored even though it is well
  // formed.
  run(R"({"memories":[],"registration":{"expected_stage":0,"outcome":"answer","value":"Kai"}})");
  EXPECT_EQ(stage(), "done");
  EXPECT_EQ(persona_column("user_call"), "");

  // The stage is read when the task is started, not when it runs: the answer
  // is registered for stage 0 and loses the compare-and-set.
  env.set(oc_meta_key(oc, "onboarding_stage"), "0");
  FakeReply slow = says(R"({"memories":[],"registration":{"expected_stage":0,"outcome":"answer","value":"Kai"}})");
  // The delay keeps the task waiting for its reply while the stage is changed below. Without it
  // the task could register "Kai" first, and the stage would not be lost to another writer.
  slow.delay = 300ms;
  env.server.push_reply(slow);
  LogCapture log;
  {
    Runtime runtime{RuntimeOptions{1, 2}};
    // No stage is passed in: spawn_memory_extract reads it here, while it is still 0. Setting it
    // to "done" on the next line then makes the captured value stale.
    spawn_memory_extract(runtime, env.db(), oc, "call me Kai", "Hi! What should I call you?");
    env.set(oc_meta_key(oc, "onboarding_stage"), "done");
  }  // the runtime waits for its task
  EXPECT_EQ(stage(), "done");
  // The 0 in the expected line is the captured stage. Had the stage been read when the task ran,
  // it would have been "done" and no compare-and-set would have been tried.
  EXPECT_TRUE(log.contains(line("onboarding", kCasLostLine, 0, oc)));
}

}  // namespace
}  // namespace mirelo::test
