/*
 * Produces one chat reply from the model. chat_reply_core gathers persona, mood, calendars,
 * history and memories into a Gathered record and the system prompt; ask_model turns that into
 * messages, calls the model, screens the answer and splits it into segments. The outcome is a
 * Reply, a LocalFallback when two answers in a row fail the screen, or a Failed with its kind. The
 * reply text is not stored here, but a turn does change state: the crisis flag, the chat session
 * and the rest reminder.
 */
#include "commands/chat/reply_core.h"

#include <fmt/core.h>

#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "commands/chat/memory_block.h"
#include "commands/chat/send.h"
#include "commands/chat/shaping.h"
#include "db/oc_events.h"
#include "db/user_events.h"
#include "db/chat.h"
#include "db/emotion.h"
#include "db/event_graph.h"
#include "db/meta.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "db/worlds.h"
#include "deepseek/content_policy.h"
#include "deepseek/guards.h"
#include "deepseek/prompt/bond_blocks.h"
#include "deepseek/prompt/location.h"
#include "deepseek/prompt/system_prompt.h"
#include "deepseek/prompt/time_phrases.h"
#include "deepseek/prompt/views.h"
#include "imagegen/settings.h"
#include "quiet_signal.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"

constexpr int64_t kHistoryTurns = 120;
// Equal to kMemoryBlockLines: raising this alone would recall memories that the prompt block then
// leaves out.
constexpr std::size_t kRecallLimit = 5;
constexpr int64_t kVisibleEvents = 5;
constexpr int64_t kHiddenEvents = 1;
constexpr uint32_t kReplyTokens = 900;
constexpr double kReplyTemperature = 0.85;

using namespace chat_core;

constexpr std::string_view kReplyCoreTag = "chat";

Failed internal(std::string message) { return Failed{FailKind::Internal, std::move(message), false}; }

// The user deleted the OC while the reply was being made: no local reply, no
// retry, nothing stored.
Failed oc_deleted(bool crisis) { return Failed{FailKind::Internal, std::string(kOcGoneError), crisis}; }

FailKind fail_kind(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::Quota: return FailKind::Quota;
    case ApiErrorKind::Auth: return FailKind::Auth;
    case ApiErrorKind::Other: break;
  }
  return FailKind::Other;
}

template <typename T>
T value_or_default(std::expected<T, std::string> r) {
  // Drops the error on purpose: the data read this way is optional, and the reply is made without
  // it.
  return r ? std::move(*r) : T{};
}

std::optional<std::string> meta_or_none(const std::filesystem::path& db, const std::string& key) {
  auto v = get_meta(db, key);
  // A read error looks the same as an unset key, so callers apply one default to both.
  return v ? std::move(*v) : std::nullopt;
}

// Whole minutes since the OC's newest reply; 0 without one.
int64_t minutes_since_reply(const std::filesystem::path& db, std::string_view oc_id) {
  auto last = last_assistant_time(db, oc_id);
  // No reply yet, a failed read and an unreadable timestamp all give 0.
  if (!last || !*last) return 0;
  auto at = parse_utc(**last, kDateTimeFmt);
  if (!at) return 0;
  // Whole seconds divided by 60, rounding towards zero: 119 seconds count as 1 minute.
  return std::chrono::duration_cast<std::chrono::seconds>(now() - *at).count() / 60;
}

// Everything the model sees before the reply: the prompt, the history, the
// late system messages and the user's message.
struct Conversation {
  std::vector<ApiMessage> messages;
  uint32_t max_tokens = kReplyTokens;
};

// Filled by chat_reply_core and only read afterwards. When newest_user_text is set, it is the
// content of the last history entry; build_messages depends on that.
struct Gathered {
  OcPersona persona;
  std::vector<TimedChatTurn> history;
  std::optional<std::string> newest_user_text;
  std::string system_prompt;
  std::vector<MemoryItem> memories;
  std::string custom_prompt;
  bool image_chat_enabled = false;
  bool crisis = false;
};

// Puts the messages in order: system prompt, history, late system messages, user message. The late
// ones stand after the history, close to the turn being answered.
Conversation build_messages(const std::filesystem::path& db, const ChatCoreArgs& args, const Gathered& g) {
  Conversation c;
  c.messages.push_back({"system", g.system_prompt});
  // Without an override the newest user turn is sent once, at the end.
  std::optional<std::string> user_message = args.user_text_override;
  size_t history_end = g.history.size();
  if (!user_message && g.newest_user_text) {
    user_message = g.newest_user_text;
    // Drops the last turn from the history because it is sent again at the end; 120 turns ending
    // with the user's give 119 here. With an override the whole history stays and the override
    // follows it.
    --history_end;
  }
  for (size_t i = 0; i < history_end; ++i) {
    const TimedChatTurn& turn = g.history[i];
    auto prefix = format_history_time_prefix(turn.timestamp);
    c.messages.push_back({turn.role, prefix ? *prefix + " " + turn.content : turn.content});
  }
  if (!g.memories.empty()) c.messages.push_back({"system", memory_prompt_block(db, g.memories)});
  auto sent = get_meta(db, oc_meta_key(args.oc_id, kMessagesSentKey));
  // An unset or unreadable counter means no stage line.
  if (sent && *sent && bond_stage_line_due(**sent, args.new_message_count)) {
    c.messages.push_back({"system", build_bond_stage_line(g.persona.oc_name, g.persona.core_personality,
                                                          g.persona.relationship_state)});
  }
  const std::string_view custom = trim_ws(g.custom_prompt);
  if (!custom.empty()) c.messages.push_back({"system", std::string(kCustomPromptPrefix) + std::string(custom)});
  // The hint also replaces the token limit, so a crisis turn keeps the full kReplyTokens. An
  // override is not the user's newest message and gets no hint either.
  if (!g.crisis && !args.user_text_override && user_message) {
    if (auto hint = light_reply_hint(*user_message)) {
      c.messages.push_back({"system", std::string(hint->hint)});
      c.max_tokens = hint->max_tokens;
    }
  }
  if (user_message) c.messages.push_back({"user", *user_message});
  return c;
}

// Trims white space, bars, then white space again, so "| |" comes out empty.
std::string_view doubly_trimmed(std::string_view content) {
  content = trim_ws(content);
  while (!content.empty() && content.front() == '|') content.remove_prefix(1);
  while (!content.empty() && content.back() == '|') content.remove_suffix(1);
  return trim_ws(content);
}

// `shortened` is set when split_sentences kept less than the whole text, which makes ask_model
// request a continuation.
std::vector<std::string> shape(std::string_view content, bool cut_off, bool& shortened) {
  SentenceCut cut = split_sentences(content, cut_off);
  shortened = cut.shortened;
  return split_reply_segments(cut.kept);
}

// Makes up to three model calls: the first, a second if the screen refuses the first, and one
// continuation if the accepted text was shortened. A call may block for the full timeout, so the
// OC's existence is checked again before each one.
ChatCoreOutcome ask_model(const std::filesystem::path& db, const ChatCoreArgs& args, const Gathered& g,
                          const ChatCoreOptions& options) {
  const Conversation c = build_messages(db, args, g);
  if (oc_gone(db, args.oc_id, kReplyCoreTag)) return oc_deleted(g.crisis);
  auto first = call_chat_api(db, c.messages, kReplyTemperature, c.max_tokens, RequestKind::Chat,
                             options.chat_timeout);
  // An API error is returned at once; the second attempt is for answers that arrived but failed
  // the screen.
  if (!first) return Failed{fail_kind(first.error().kind), first.error().message, g.crisis};
  ChatReply accepted = std::move(*first);
  if (!reply_passes_screen(accepted.content)) {
    if (oc_gone(db, args.oc_id, kReplyCoreTag)) return oc_deleted(g.crisis);
    auto second = call_chat_api(db, c.messages, kReplyTemperature, c.max_tokens, RequestKind::Life,
                                options.chat_timeout);
    if (!second) return Failed{fail_kind(second.error().kind), second.error().message, g.crisis};
    if (!reply_passes_screen(second->content)) {
      // The reason describes the second answer alone: blank after trimming, or otherwise refused
      // for its content.
      const bool empty = doubly_trimmed(second->content).empty();
      return LocalFallback{std::string(empty ? kReasonEmpty : kReasonFiltered), g.newest_user_text,
                           g.image_chat_enabled, g.crisis};
    }
    accepted = std::move(*second);
  }

  bool shortened = false;
  std::vector<std::string> segments = shape(accepted.content, accepted.cut_off, shortened);
  if (shortened) {
    if (oc_gone(db, args.oc_id, kReplyCoreTag)) return oc_deleted(g.crisis);
    std::vector<ApiMessage> more = c.messages;
    // The model is shown just the sentences that were kept, so it continues from where the user's
    // text will stop.
    more.push_back({"assistant", split_sentences(accepted.content, accepted.cut_off).kept});
    more.push_back({"user", std::string(kContinuationInstruction)});
    auto rest = call_chat_api(db, std::move(more), kReplyTemperature, kReplyTokens, RequestKind::Life,
                              options.chat_timeout);
    // A failed or refused continuation is dropped and the kept sentences still go out. If it was
    // itself shortened, no further one is asked for.
    if (rest && reply_passes_screen(rest->content)) {
      bool ignored = false;
      for (std::string& s : shape(rest->content, rest->cut_off, ignored)) segments.push_back(std::move(s));
    }
  }

  Reply reply{std::move(segments), g.newest_user_text, g.image_chat_enabled, g.crisis, false};
  // The care marker asks for a crisis turn next time; the user never sees it.
  const size_t before = reply.segments.size();
  drop_care_tags(reply.segments);
  // Fewer segments than before means that a marker was removed.
  if (reply.segments.size() != before) {
    auto flagged = write_while_oc_exists(db, args.oc_id, [&](Connection& conn) {
      return set_meta_on_conn(conn, oc_meta_key(args.oc_id, kCrisisSemanticFlagKey), "1");
    });
    // A deleted OC ends the turn. Any other write error is passed over: the reply still goes out
    // with care_tag_seen set, but the next turn may find no flag.
    if (ends_for_gone_oc(flagged, kReplyCoreTag, args.oc_id)) return oc_deleted(g.crisis);
    reply.care_tag_seen = true;
  }
  return reply;
}

}  // namespace

bool reply_passes_screen(std::string_view content) {
  // Trimming applies to the blank test; the other two checks see the content unchanged.
  return !doubly_trimmed(content).empty() && !contains_ai_phrase(content) &&
         !content_policy_hit(PolicyScope::Reply, content);
}

// True when the new messages carried the counter past a multiple of 20. The counter must already
// include them: 41 with 3 new goes from 38 to 41, and 2 > 1 is due; 45 with 3 new starts at 42,
// and 2 > 2 is not.
bool bond_stage_line_due(std::string_view messages_sent, int64_t new_messages) {
  const std::optional<int64_t> counter = messages_sent.empty() ? 0 : parse_decimal<int64_t>(messages_sent);
  int64_t before = 0;
  // An unreadable counter, no new messages or an overflowing subtraction mean not due.
  if (!counter || new_messages <= 0 || __builtin_sub_overflow(*counter, new_messages, &before)) return false;
  return *counter / 20 > before / 20;
}

// Persona, emotion and history are required, and an error in reading them ends the turn as
// Internal. The other lookups fall back to defaults, so a broken side table thins out the prompt
// but does not stop the reply.
ChatCoreOutcome chat_reply_core(Runtime& runtime, const std::filesystem::path& db, const ChatCoreArgs& args,
                                const ChatCoreOptions& options) {
  const std::string& oc = args.oc_id;
  Gathered g;

  auto persona = load_persona(db, oc);
  if (!persona) return internal(persona.error());
  if (!*persona) return internal(std::string(kNoPersona));
  g.persona = std::move(**persona);

  auto emotion = load_emotion_state(db, oc);
  if (!emotion) return internal(emotion.error());
  // An OC without a stored emotion is classified from the row's default scores and a neutral mood.
  EmotionStateRow row;
  row.current_mood = "neutral";
  if (*emotion) row = std::move(**emotion);
  MoodClassification mood = classify_mood_sticky(row.v, row.a, row.t, row.current_mood);

  OcPromptContext ctx;
  const TimePoint wall = now_local_wall();
  // The wall time already holds local clock time, so format_utc prints it without a second shift.
  const std::string hh_mm = format_utc(wall, kHourMinFmt);
  ctx.hour = parse_decimal<uint32_t>(format_utc(wall, "%H")).value_or(0);
  ctx.today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(wall));
  ctx.schedule_slot = current_schedule_slot(g.persona.daily_schedule, hh_mm);
  ctx.people = value_or_default(list_recent_active_npcs(db, oc));
  ctx.minutes_since_reply = minutes_since_reply(db, oc);
  ctx.npc_relations = value_or_default(list_npc_npc_rels(db, oc));
  ctx.open_events = value_or_default(list_open_visible_events(db, oc, kVisibleEvents));
  ctx.hidden_events = value_or_default(list_open_hidden_events(db, oc, kHiddenEvents));
  StatusTags tags = value_or_default(get_fresh_status_tags(db, oc));
  ctx.status_physical = std::move(tags.physical);
  ctx.status_needs = std::move(tags.needs);
  g.image_chat_enabled = image_gen_configured(load_image_gen_config(db));

  ctx.onboarding_stage = meta_or_none(db, oc_meta_key(oc, "onboarding_stage")).value_or("done");
  ctx.first_met_at = meta_or_none(db, oc_meta_key(oc, "first_met_at"));
  g.custom_prompt = meta_or_none(db, oc_meta_key(oc, "custom_prompt")).value_or("");
  ctx.birthday_md = meta_or_none(db, "birthday_md").value_or("");

  const std::string today = format_utc(wall, kDateFmt);
  // Wall time has no daylight-saving jumps, so adding 86400 seconds gives the next calendar date.
  const std::string tomorrow = format_utc(wall + std::chrono::seconds(86400), kDateFmt);
  ctx.user_calendar = value_or_default(load_user_events_between(db, today, tomorrow));
  ctx.oc_calendar = value_or_default(load_oc_events_between(db, oc, today, tomorrow));

  auto history = load_chat_turns(db, oc, kHistoryTurns);
  if (!history) return internal(history.error());
  g.history = std::move(*history);
  bool crisis_hit = false;
  // When the last turn is not the user's, newest_user_text stays unset and neither check runs.
  // Both look at the stored turn, not at an override.
  if (!g.history.empty() && g.history.back().role == "user") {
    g.newest_user_text = g.history.back().content;
    ctx.jailbreak_suspected = is_jailbreak_attempt(*g.newest_user_text);
    crisis_hit = is_crisis_message(*g.newest_user_text);
  }

  // The one-shot flag left by a reply that carried the care marker.
  const std::string flag_key = oc_meta_key(oc, kCrisisSemanticFlagKey);
  auto flag = get_meta(db, flag_key);
  const bool flag_set = flag && flag->has_value();
  // Removed before the model is asked, so the flag is spent on this turn even if the call fails.
  // Its presence counts, not its value.
  if (flag_set) (void)delete_meta(db, flag_key);
  g.crisis = crisis_hit || flag_set;

  ctx.relgraph_block = build_relgraph_view_block(db, oc);
  ctx.location_block = build_location_block(db, oc);
  ctx.history_block = build_oc_history_block(db, oc);
  // If the OC has no world, or it cannot be read, the shared setting is left unset.
  if (auto world_id = get_oc_world_id(db, oc); world_id && *world_id) {
    if (auto world = get_world(db, **world_id); world && *world) ctx.shared_setting = (*world)->shared_setting;
  }
  const SessionStatus session = track_chat_session(db, oc, now_local_wall());

  ctx.mood = mood.mood;
  ctx.mixed_moods = std::move(mood.mixed);
  ctx.last_return_at = row.last_return_at;
  ctx.user_activity = args.scene_tag;
  ctx.daily_routine = g.persona.schedule_description;
  ctx.custom_prompt = g.custom_prompt;
  ctx.v_score = row.v;
  ctx.a_score = row.a;
  ctx.t_score = row.t;
  ctx.session_minutes = session.session_minutes;
  ctx.images_allowed = g.image_chat_enabled;
  ctx.rest_reminder_due = session.rest_reminder_due;
  ctx.quiet_reply_pending = session.quiet_reply_pending;
  ctx.crisis = g.crisis;
  // Built once every field of ctx is filled; the persona is kept in g because build_messages needs
  // it for the stage line.
  g.system_prompt = build_oc_system_prompt(g.persona, ctx);

  // A reminder given in a crisis turn is not recorded: it stays due.
  if (session.rest_reminder_due && !g.crisis) mark_rest_reminded(db, now_local_wall());

  // Without a newest user message the recall gets an empty query. The memories are not part of the
  // system prompt; build_messages adds them after the history.
  g.memories = recall_three_routes(runtime, db, oc, g.newest_user_text.value_or(""), kRecallLimit, options.recall);
  return ask_model(db, args, g, options);
}

}  // namespace mirelo
