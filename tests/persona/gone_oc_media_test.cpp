// Rows of the gone-OC table for the work that follows a stored answer: the
// pictures of a chat reply and of moments, the answers under a moment comment,
// the NPC follow-up of an offline window, and the two jobs that looked before
// (the life share and the offline window itself).
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/encoding.h"
#include "base/time.h"
#include "commands/moments/comment_reply.h"
#include "commands/offline/generate.h"
#include "commands/offline/npc_followup.h"
#include "db/meta.h"
#include "db/moments.h"
#include "db/npc.h"
#include "db/persona.h"
#include "gone_oc.h"
#include "imagegen/jobs.h"
#include "imagegen/status_writers.h"
#include "platform/events.h"
#include "platform/headless_shell.h"
#include "proactive/life.h"

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMediaImagePath = "/v1/images/generations";

FakeReply media_picture_answer() {
  return answer(200, R"({"data":[{"b64_json":")" + base64_encode("\xFF\xD8\xFF\xE0 jpeg bytes") + R"("}]})");
}

void media_image_settings(GoneOcEnv& env) {
  env.set("image_gen_provider", "openai");
  env.set("image_api_key", "key-1");
  env.set("image_api_base", env.server.base_url());
}

// Her rows of `table` waiting for a picture, oldest first, as the run's jobs.
std::vector<ImageJob> media_pending_jobs(const GoneOcEnv& env, std::string_view table, const std::string& her) {
  std::vector<ImageJob> jobs;
  for (const std::string& id : query_column(
           env.db(), fmt::format("SELECT id FROM {} WHERE user_id = '{}' AND image_status = 'pending' ORDER BY id",
                                 table, her)))
    jobs.push_back({std::stoll(id), "窗外的雨"});
  return jobs;
}

ImageJobRun media_run(GoneOcEnv& env, const std::string& her, std::vector<ImageJob> jobs, std::string folder,
                      ImageStatusWriter writer, std::string tag) {
  ImageJobRun run;
  run.db = env.db();
  run.oc_id = her;
  run.jobs = std::move(jobs);
  run.folder = std::move(folder);
  run.write_status = std::move(writer);
  run.tag = std::move(tag);
  run.request_timeout = 30s;
  return run;
}

OfflineEventV2 media_event(std::string text, std::optional<std::string> npc) {
  OfflineEventV2 e;
  e.event_text = std::move(text);
  e.npc_involved = std::move(npc);
  return e;
}

// A request that names her (by id or by name) asks for her; the others ask for
// the OC that became active when she was deleted.
bool media_names_her(const RecordedRequest& request, const std::string& her) {
  return request.body.find(her) != std::string::npos || request.body.find("Sayaka") != std::string::npos;
}

std::vector<GoneOcJob> media_gone_oc_jobs() {
  std::vector<GoneOcJob> rows;

  // Two pictures of one chat reply: the first is drawn while she is deleted.
  GoneOcJob chat_pictures;
  chat_pictures.name = "ChatPictures";
  chat_pictures.held_path = kMediaImagePath;
  chat_pictures.answer = media_picture_answer();
  chat_pictures.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    media_image_settings(env);
    env.sql(fmt::format("INSERT INTO chat_history (user_id, role, content, image_status) VALUES "
                        "('{0}', 'assistant', '看', 'pending'), ('{0}', 'assistant', '还有这张', 'pending')",
                        her));
  };
  chat_pictures.run = [](GoneOcEnv& env, const std::string& her) {
    run_image_jobs(media_run(env, her, media_pending_jobs(env, "chat_history", her), "chat_images", set_chat_image,
                             "chat"));
  };
  rows.push_back(chat_pictures);

  GoneOcJob moment_pictures;
  moment_pictures.name = "MomentPictures";
  moment_pictures.held_path = kMediaImagePath;
  moment_pictures.answer = media_picture_answer();
  moment_pictures.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    media_image_settings(env);
    for (const char* text : {"雨后的街道", "晚霞"})
      EXPECT_TRUE(insert_moment(env.db(), her, "oc", std::nullopt, "Sayaka", text, std::string_view("一张照片"),
                                "pending", "[]"));
  };
  moment_pictures.run = [](GoneOcEnv& env, const std::string& her) {
    run_image_jobs(
        media_run(env, her, media_pending_jobs(env, "moments", her), "moments", set_moment_image, "moments"));
  };
  rows.push_back(moment_pictures);

  // Moment 12, comment 345: her host draw (0.1315) answers.
  GoneOcJob comment_reply;
  comment_reply.name = "MomentCommentReply";
  comment_reply.answer = says(R"({"host":"谢谢你喜欢","npcs":[]})");
  comment_reply.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    env.sql(fmt::format("INSERT INTO moments (id, user_id, author_type, author_name, text_content) "
                        "VALUES (12, '{0}', 'oc', 'Sayaka', '今天去看海了'); "
                        "INSERT INTO moment_comments (id, user_id, moment_id, author_type, author_name, text) "
                        "VALUES (345, '{0}', 12, 'user', '你', '真好看')",
                        her));
  };
  comment_reply.run = [](GoneOcEnv& env, const std::string& her) {
    RecordingEventSink events;
    CommentReplyJob job{env.db(), her, get_moment(env.db(), her, 12).value().value(), "真好看", 345};
    reply_to_moment_comment(AppHandle{env.runtime, events}, job);
    EXPECT_TRUE(events.events_named("moment-comments-updated").empty()) << "an answer announced for her";
  };
  rows.push_back(comment_reply);

  // Two new names in "full-auto": a profile asked for each.
  GoneOcJob npc_profiles;
  npc_profiles.name = "OfflineNpcProfiles";
  npc_profiles.answer = says(R"({"personality":"热心","role":"房东"})");
  npc_profiles.run = [](GoneOcEnv& env, const std::string& her) {
    process_offline_npcs({env.db(), her, "full-auto", "", {media_event("房东老周来修水管", "老周"),
                                                           media_event("在车站遇到小张", "小张")}, {}});
  };
  rows.push_back(npc_profiles);

  // A profile answer that does not read: the default NPC is made instead.
  GoneOcJob default_npc = npc_profiles;
  default_npc.name = "OfflineNpcDefaultProfile";
  default_npc.answer = says("不是 JSON");
  rows.push_back(default_npc);

  // Two of her NPCs met in one event: their relation is asked for.
  GoneOcJob npc_relations;
  npc_relations.name = "OfflineNpcRelations";
  npc_relations.answer = says(R"([{"npc_a":"小林","npc_b":"阿明","relation":"同事"}])");
  npc_relations.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    for (const auto& [id, name] : {std::pair{"n-lin", "小林"}, std::pair{"n-ming", "阿明"}})
      EXPECT_TRUE(insert_npc_profile(env.db(), NpcProfile{id, her, name, "开朗", "同事", "", true}));
  };
  npc_relations.run = [](GoneOcEnv& env, const std::string& her) {
    process_offline_npcs({env.db(), her, "manual", "", {media_event("小林和阿明一起加班", "小林")},
                          list_recent_active_npcs(env.db(), her).value()});
  };
  rows.push_back(npc_relations);

  GoneOcJob life_share;
  life_share.name = "LifeShare";
  life_share.answer = says("刚到公园|风好舒服");
  life_share.run = [](GoneOcEnv& env, const std::string& her) {
    HeadlessShell shell;
    deliver_life_share(LifeShareJob{shell, env.db(), her, load_persona(env.db(), her).value().value(), "读书", "散步",
                                    "公园", format_local(now(), kDateFmt), 0});
  };
  rows.push_back(life_share);

  // The offline window is the active OC's: she is made active, and her delete
  // makes the other one active (whose quips are then written afresh).
  GoneOcJob offline_window;
  offline_window.name = "OfflineWindow";
  offline_window.answer = says(
      R"({"events":[{"event_text":"在公园遇到老周","npc_involved":"老周"},{"event_text":"秘密","hidden":true}],)"
      R"("moments":[{"author":"我","text":"公园的花开了"}]})");
  offline_window.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    env.set("active_oc_id", her);
    env.set(oc_meta_key(her, "last_close_time"), format_utc(local_wall(now()) - 2h, kDateTimeFmt));
  };
  offline_window.run = [](GoneOcEnv& env, const std::string&) {
    RecordingEventSink events;
    EXPECT_FALSE(check_offline_events_impl(AppHandle{env.runtime, events}, env.db()));
  };
  offline_window.asks_for_her = media_names_her;
  rows.push_back(offline_window);

  return rows;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Media, GoneOcJobs, ::testing::ValuesIn(media_gone_oc_jobs()), gone_oc_job_name);

}  // namespace mirelo::test
