// IPC commands of the personas, the chat and the memory (the form: command_def.h).
#include "app/command_def.h"
#include "app/handlers.h"
#include "app/ipc_args.h"
#include "app/oc_draft.h"
#include "commands/chat/conversations.h"
#include "commands/chat/messages.h"
#include "commands/chat/send_chat.h"
#include "commands/emotion.h"
#include "commands/history/documents.h"
#include "commands/history/export.h"
#include "commands/history/summarize.h"
#include "commands/memory.h"
#include "commands/persona/chat_profile.h"
#include "commands/persona/crud.h"
#include "commands/persona/delete.h"
#include "commands/persona/relationship_info.h"
#include "commands/persona/switch.h"
#include "commands/persona/worlds.h"
#include "commands/queue.h"
#include "commands/queue/sync.h"
#include "platform/paths.h"

namespace mirelo::cmd {

namespace {

// Turns five flat arguments into the one struct that create_oc expects. The strings are taken by
// value so that they can be moved on without another copy.
std::expected<Json, std::string> create_oc_cmd(const std::filesystem::path& db, std::string oc_name,
                                               std::string core_personality, std::string background_story,
                                               std::string speaking_style, std::optional<std::string> world_id) {
  // The struct is filled by position, and the first four values are all strings, so a changed
  // order would compile and store text under the wrong heading. Each parameter is empty or
  // unspecified after its move and must not be read again.
  return create_oc(db, CreateOcArgs{std::move(oc_name), std::move(core_personality), std::move(background_story),
                                    std::move(speaking_style), std::move(world_id)});
}

// The wrapper reorders its arguments: the table supplies context, database and id, while delete_oc
// wants the database first and the two parts of the context separately.
std::expected<Json, std::string> delete_oc_cmd(AppContext& app, const std::filesystem::path& db,
                                               std::string_view oc_id) {
  // Shell comes before runtime here, the reverse of the order inside an AppHandle.
  return delete_oc(db, app.shell, app.runtime, oc_id);
}

// Same signature as delete_oc_cmd, so the compiler would accept either function in either row.
// Check the name in the table against the function when editing these two.
std::expected<Json, std::string> switch_active_oc_cmd(AppContext& app, const std::filesystem::path& db,
                                                      std::string_view oc_id) {
  return switch_active_oc(db, app.shell, app.runtime, oc_id);
}

// oc_id may be empty, which is passed through; this wrapper does not look up an active persona
// itself. What it adds is the callback that raises the window, so that focus_main_chat need not
// know how that is done.
std::expected<Json, std::string> focus_main_chat_cmd(AppContext& app, const std::filesystem::path& db,
                                                     std::optional<std::string> oc_id) {
  // Raising the main window is what a second start of the program does.
  return focus_main_chat(db, app.shell, app.runtime, [&app] { on_second_instance(app.shell); }, oc_id);
}

// Returns the string of the export as it is. An empty target_dir is left for
// export_histories_markdown to resolve, with the data folder given beside it.
std::expected<std::string, std::string> export_histories_markdown_cmd(AppContext&, const std::filesystem::path& db,
                                                                      std::optional<std::string> target_dir) {
  return export_histories_markdown(app_data_dir(), db, target_dir);
}

// Five parameters meet five entries in the row: app, db_state, watcher_state, message and the
// optional ocId. The watcher is used only to read the scene and is not passed further.
std::expected<SendChatResult, std::string> send_chat_cmd(AppContext& app, const std::filesystem::path& db,
                                                         WatcherState& watcher, std::string_view message,
                                                         std::optional<std::string> oc_id) {
  // The scene is copied when the command starts.
  const std::string scene_tag = watcher.snapshot().scene_tag;
  // scene_tag is a string of its own, so a scene change during the send does not alter what this
  // message was sent with. If the tag was "a" at the start and the watcher moves to "b" meanwhile,
  // send_chat still works with "a".
  return send_chat(AppHandle{app.runtime, app.shell}, db, scene_tag, message, oc_id);
}

// Takes no persona id, so the caller cannot choose a conversation through this command; the choice
// is made from the database by the callee.
std::expected<QueueSyncResult, std::string> sync_conversation_cmd(AppContext& app, const std::filesystem::path& db) {
  // An AppHandle is built for each call, runtime first and shell second. Nothing is kept between
  // calls here.
  return sync_conversation(AppHandle{app.runtime, app.shell}, db);
}

// The inner function reports only success or an error, while this command answers with JSON. The
// wrapper translates between the two.
std::expected<Json, std::string> set_reply_delay_tier_cmd(AppContext& app, const std::filesystem::path& db,
                                                          std::string_view tier) {
  // r exists only inside this if, and the test is for failure, so the success path falls through
  // to the null below.
  if (auto r = set_reply_delay_tier(AppHandle{app.runtime, app.shell}, db, tier); !r) {
    // The error has to be wrapped in std::unexpected again because the two functions have
    // different value types; the text itself is unchanged.
    return std::unexpected(r.error());
  }
  // A JSON null stands for success without data. It is a value, so the caller sees a completed
  // command and not an error.
  return Json(nullptr);
}

// The id is a 64-bit number, matched by i64 in the row. Narrowing either side would cut off large
// row ids.
std::expected<std::string, std::string> summarize_history_cmd(const std::filesystem::path& db, int64_t id) {
  return summarize_history(db, id);
}

}  // namespace

// Adds the persona, chat and memory rows. Where a wrapper ends in _cmd, the quoted name usually
// does not: create_oc is answered by create_oc_cmd. A few commands do carry the suffix in their
// public name, such as clear_chat_history_cmd and save_memory_cmd, so it cannot be added or
// removed by habit.
void add_persona_and_chat_commands(CommandList& list) {
  // save_oc_persona and update_current_oc receive one SavePersonaArgs object under the name args,
  // while create_oc receives separate fields that its wrapper gathers. A new persona field
  // therefore needs a new entry only for create_oc. The two debug rows that read status tags and
  // set emotion scores carry developer_only; the ordinary get_emotion_state does not.
  add(list,
      {
          // Personas and worlds
          sync("clear_oc_draft", clear_oc_draft, db_state),
          sync("create_oc", create_oc_cmd, db_state, text("ocName"), text("corePersonality"),
               text("backgroundStory"), text("speakingStyle"), opt_text("worldId")),
          async("delete_oc", delete_oc_cmd, app, db_state, text("ocId")),
          sync("focus_main_chat", focus_main_chat_cmd, app, db_state, opt_text("ocId")),
          async("generate_oc_chat_profile", generate_oc_chat_profile, db_state),
          sync("get_oc_persona", get_oc_persona, db_state),
          sync("get_relationship_info", get_relationship_info, db_state),
          sync("get_world_of_active_oc", get_world_of_active_oc, db_state),
          sync("list_ocs", list_ocs, db_state),
          sync("list_worlds", list_worlds, db_state),
          sync("load_oc_draft", load_oc_draft, db_state),
          sync("rename_world", rename_world, db_state, text("worldId"), text("name")),
          sync("save_oc_chat_profile", save_oc_chat_profile, db_state, text("exampleDialogue"), text("emotionProfile")),
          sync("save_oc_draft", save_oc_draft, db_state, text("json")),
          sync("save_oc_persona", save_oc_persona, db_state, arg<SavePersonaArgs>("args")),
          sync("set_oc_world", set_oc_world, db_state, text("ocId"), text("worldId")),
          async("switch_active_oc", switch_active_oc_cmd, app, db_state, text("ocId")),
          sync("update_current_oc", update_current_oc, db_state, arg<SavePersonaArgs>("args"), opt_text("ocId")),
          // Chat, history documents and the message queue
          sync("clear_chat_history_cmd", clear_chat_history_cmd, db_state),
          sync("create_history", create_history, db_state, text("title")),
          sync("delete_history", delete_history, db_state, i64("id")),
          sync("export_histories_markdown", export_histories_markdown_cmd, app, db_state, opt_text("targetDir")),
          sync("get_chat_history_cmd", get_chat_history_cmd, db_state),
          sync("get_history", get_history, db_state, i64("id")),
          sync("get_queue_status", get_queue_status, db_state),
          sync("get_reply_delay_tier", get_reply_delay_tier, db_state),
          sync("get_unread_count", get_unread_count, db_state),
          sync("list_conversations", list_conversations, db_state),
          sync("list_histories", list_histories, db_state),
          sync("mark_chat_read", mark_chat_read, db_state),
          async("send_chat", send_chat_cmd, app, db_state, watcher_state, text("message"), opt_text("ocId")),
          sync("send_chat_as_oc", send_chat_as_oc, db_state, text("message"), opt_text("ocId")),
          async("set_reply_delay_tier", set_reply_delay_tier_cmd, app, db_state, text("tier")),
          async("summarize_history", summarize_history_cmd, db_state, i64("id")),
          async("sync_conversation", sync_conversation_cmd, app, db_state),
          sync("update_history_summary", update_history_summary, db_state, i64("id"), text("summary")),
          sync("update_history_text", update_history_text, db_state, i64("id"), text("title"), text("body")),
          // Memory and emotional state
          sync("debug_get_status_tags", debug_get_status_tags, db_state).developer_only(),
          sync("debug_set_emotion", debug_set_emotion, db_state, f32("vScore"), f32("aScore"), f32("tScore"))
              .developer_only(),
          sync("delete_memory_cmd", delete_memory_cmd, db_state, i64("id")),
          sync("get_emotion_state", get_emotion_state, db_state),
          sync("get_memories_cmd", get_memories_cmd, db_state),
          sync("get_memory_embedding_coverage", get_memory_embedding_coverage, db_state),
          sync("get_random_quip", get_random_quip, db_state, text("sceneTag"), text("mood")),
          sync("on_user_return", on_user_return, db_state),
          sync("save_memory_cmd", save_memory_cmd, db_state, text("content"), opt_text("tags"),
               opt_i32("importance")),
      });
}

}  // namespace mirelo::cmd
