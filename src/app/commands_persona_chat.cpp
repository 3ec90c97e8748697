// IPC commands of the personas, the chat and the memory (the form: command_def.h).
#include "app/command_def.h"
#include "app/ipc_args.h"
#include "app/oc_draft.h"

namespace mirelo::cmd {

void add_persona_and_chat_commands(CommandList& list) {
  add(list, {
      // Personas and worlds
      sync("clear_oc_draft", clear_oc_draft, db_state),
      sync("create_oc", not_built, db_state, text("ocName"), text("corePersonality"), text("backgroundStory"), text("speakingStyle"), opt_text("worldId")),
      async("delete_oc", not_built, app, db_state, text("ocId")),
      sync("focus_main_chat", not_built, app, db_state, opt_text("ocId")),
      async("generate_oc_chat_profile", not_built, db_state),
      sync("get_oc_persona", not_built, db_state),
      sync("get_relationship_info", not_built, db_state),
      sync("get_world_of_active_oc", not_built, db_state),
      sync("list_ocs", not_built, db_state),
      sync("list_worlds", not_built, db_state),
      sync("load_oc_draft", not_built, db_state),
      sync("rename_world", not_built, db_state, text("worldId"), text("name")),
      sync("save_oc_chat_profile", not_built, db_state, text("exampleDialogue"), text("emotionProfile")),
      sync("save_oc_draft", save_oc_draft, db_state, text("json")),
      sync("save_oc_persona", not_built, db_state, arg<ipc::SavePersonaArgs>("args")),
      sync("set_oc_world", not_built, db_state, text("ocId"), text("worldId")),
      async("switch_active_oc", not_built, app, db_state, text("ocId")),
      sync("update_current_oc", not_built, db_state, arg<ipc::SavePersonaArgs>("args")),
      // Chat, history documents and the message queue
      sync("clear_chat_history_cmd", not_built, db_state),
      sync("create_history", not_built, db_state, text("title")),
      sync("delete_history", not_built, db_state, i64("id")),
      sync("export_histories_markdown", not_built, app, db_state, opt_text("targetDir")),
      sync("get_chat_history_cmd", not_built, db_state),
      sync("get_history", not_built, db_state, i64("id")),
      sync("get_queue_status", not_built, db_state),
      sync("get_reply_delay_tier", not_built, db_state),
      sync("get_unread_count", not_built, db_state),
      sync("list_conversations", not_built, db_state),
      sync("list_histories", not_built, db_state),
      sync("mark_chat_read", not_built, db_state),
      async("send_chat", not_built, app, db_state, watcher_state, text("message")),
      sync("send_chat_as_oc", not_built, db_state, text("message")),
      async("set_reply_delay_tier", not_built, app, db_state, text("tier")),
      async("summarize_history", not_built, db_state, i64("id")),
      async("sync_conversation", not_built, app, db_state),
      sync("update_history_summary", not_built, db_state, i64("id"), text("summary")),
      sync("update_history_text", not_built, db_state, i64("id"), text("title"), text("body")),
      // Memory and emotional state
      sync("debug_get_status_tags", not_built, db_state).developer_only(),
      sync("debug_set_emotion", not_built, db_state, f32("vScore"), f32("aScore"), f32("tScore")).developer_only(),
      sync("delete_memory_cmd", not_built, db_state, i64("id")),
      sync("get_emotion_state", not_built, db_state),
      sync("get_memories_cmd", not_built, db_state),
      sync("get_memory_embedding_coverage", not_built, db_state),
      sync("get_random_quip", not_built, db_state, text("sceneTag"), text("mood")),
      sync("on_user_return", not_built, db_state),
      sync("save_memory_cmd", not_built, db_state, text("content"), opt_text("tags"), opt_i32("importance")),
  });
}

}  // namespace mirelo::cmd
