// The developer life trigger through the dispatcher: its refusals in order,
// the share it stores without the tick's gates or counters, and its toast.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "app/dispatcher.h"
#include "base/json_write.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "proactive_fixture.h"

namespace mirelo::test {
namespace {

#include "commands/developer/developer_texts.inc"

// Sets up state under which the watcher's own life step would refuse: a crisis flag is up and the
// last proactive message is one minute old. A trigger that still stores lines therefore does not
// go through those gates.
class DebugTriggerLife : public ProactiveTest {
 protected:
  DebugTriggerLife() {
    ctx.states.register_db(DbState{db()});
    ctx.developer_mode = true;
    // The clock is pinned at 12:00 local, so of the two slots the one from 07:00 is in force; the
    // model request is later searched for 吃早饭.
    add_oc("a", "小满", R"({"23:00":{"location":"宿舍","activity":"睡觉"},"07:00":{"location":"食堂","activity":"吃早饭"}})");
    put("active_oc_id", "a");
    put_oc("a", "life_count_today", "1");
    // Yesterday's date and a count of 1 are values a normal share would replace with 2026-03-10
    // and 1, so an unchanged date shows that nothing was counted.
    put_oc("a", "life_date", "2026-03-09");
    put_oc("a", "life_last_activity", "上课");
    put_oc("a", "proactive_last_at", "2026-03-10 03:59:00");
    put_oc("a", "crisis_semantic_flag", "1");  // the tick's gates play no part
  }

  // The reply as "ok <json>" or "err <json>".
  std::string trigger() {
    // The handler may answer from another thread, hence promise and future; the bounded wait turns
    // a lost reply into the text "no answer" and a failed comparison instead of a test that hangs.
    std::promise<InvokeReply> reply;
    auto answered = reply.get_future();
    EXPECT_TRUE(invoke_handler(ctx, InvokeRequest{"debug_trigger_life", Json::object(), "main"},
                               [&reply](InvokeReply r) { reply.set_value(std::move(r)); }));
    if (answered.wait_for(20s) != std::future_status::ready) return "<no answer>";
    InvokeReply r = answered.get();
    return r ? "ok " + write_json(*r) : "err " + write_json(r.error());
  }
  static std::string err(std::string_view text) { return "err " + write_json(Json(std::string(text))); }

  void expect_counters_untouched() const {
    EXPECT_EQ(oc_meta("a", "life_count_today"), "1");
    EXPECT_EQ(oc_meta("a", "life_date"), "2026-03-09");
    EXPECT_EQ(oc_meta("a", "life_last_activity"), "上课");
    EXPECT_EQ(oc_meta("a", "proactive_last_at"), "2026-03-10 03:59:00");
  }
  std::vector<std::string> rows() const { return column("SELECT content FROM chat_history ORDER BY id"); }
};

TEST_F(DebugTriggerLife, StoresTheLinesAnnouncesThemAndAlwaysToasts) {
  env.server.set_reply("/chat", model_answer("a|||b"));
  shell.show("main");
  EXPECT_EQ(trigger(), R"(ok "a\nb")");
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));
  // The joined columns read a + assistant + text + none + 0; user_id a comes first, so both lines
  // are tied to the active OC.
  EXPECT_EQ(column("SELECT user_id || role || msg_type || image_status || used_fallback FROM chat_history"),
            (std::vector<std::string>{"aassistanttextnone0", "aassistanttextnone0"}));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(std::string(kPreviousActivityText)), std::string::npos);
  EXPECT_NE(requests[0].body.find("吃早饭"), std::string::npos) << "the slot at 12:00";
  EXPECT_NE(requests[0].body.find(R"("temperature":0.85,"max_tokens":150,"request_kind":"life")"), std::string::npos);

  auto events = shell.events().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "proactive-message-arrived");
  EXPECT_EQ(events[0].payload, (Json{{"oc_id", "a"}}));
  EXPECT_EQ(events[1].name, "toast-show");
  EXPECT_EQ(events[1].payload, (Json{{"text", "a"}, {"oc_name", "小满"}, {"oc_id", "a"}}));
  EXPECT_EQ(shell.outer_position("toast"), (LogicalPoint{1528, 964}));
  EXPECT_EQ(shell.inner_size("toast"), (LogicalSize{480, 220}));
  EXPECT_EQ(shell.is_visible("toast"), true);
  expect_counters_untouched();
}

TEST_F(DebugTriggerLife, RefusalsStoreNothing) {
  ASSERT_TRUE(contains_ai_phrase("作为AI我不饿"));
  // Take the expected error texts from the model client itself, so the cases below need no copy of
  // them. The 500 must be probed before the AI is switched off, because no request goes out
  // afterwards.
  env.server.push_reply(answer(500));
  auto broken = call_chat_api_text(db(), {}, 0.85, 150, RequestKind::Life);
  ASSERT_FALSE(broken);
  put("ai_enabled", "false");
  auto ai_off = call_chat_api_text(db(), {}, 0.85, 150, RequestKind::Life);
  ASSERT_FALSE(ai_off);
  sql("DELETE FROM app_meta WHERE key = 'ai_enabled'");
  const size_t probe_requests = env.server.requests().size();

  struct Case {
    const char* name;
    std::function<void(DebugTriggerLife&)> arrange;
    std::string reply;
    bool asks_model;
  };
  // Order matters: the loop restores only developer mode and ai_enabled, so the last three cases
  // leave their changes behind. With the table renamed away, a case after it could not read a
  // persona.
  const Case cases[] = {
      {"developer mode off", [](DebugTriggerLife& t) { t.ctx.developer_mode = false; },
       err(kDeveloperOnlyText), false},
      {"AI off",
       [](DebugTriggerLife& t) { t.put("ai_enabled", "false"); },
       err(ai_off.error()), false},
      {"every line filtered", [](DebugTriggerLife& t) { t.env.server.push_reply(model_answer("作为AI我不饿|||  ")); },
       err(kLifeAllFilteredText), true},
      {"HTTP 500", [](DebugTriggerLife& t) { t.env.server.push_reply(answer(500)); }, err(broken.error()), true},
      {"empty schedule", [](DebugTriggerLife& t) { t.sql("UPDATE oc_personas SET daily_schedule = '{}'"); },
       err(kNoScheduleText), false},
      {"no persona", [](DebugTriggerLife& t) { t.put("active_oc_id", "nobody"); }, err(kNoPersonaText), false},
      {"persona read error", [](DebugTriggerLife& t) { t.sql("ALTER TABLE oc_personas RENAME TO gone"); },
       "", false},
  };
  size_t asked = probe_requests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    std::string got = trigger();
    // An empty expected reply means compare the beginning only: SQLite's message goes on with the
    // table name.
    if (c.reply.empty()) {
      EXPECT_TRUE(got.starts_with("err \"no such table")) << got;
    } else {
      EXPECT_EQ(got, c.reply);
    }
    // Compare a running total that starts after the probes: a refused trigger must leave it as it
    // was, a filtered or failed answer adds exactly one request.
    asked += c.asks_model ? 1 : 0;
    EXPECT_EQ(env.server.requests().size(), asked);
    ctx.developer_mode = true;
    sql("DELETE FROM app_meta WHERE key = 'ai_enabled'");
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(shell.events().events().empty());
}

}  // namespace
}  // namespace mirelo::test
