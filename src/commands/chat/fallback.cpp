/*
 * Chooses a local reply and stores it as an ordinary assistant row. The stored emotion gives a
 * coarse mood, the mood and scene pick a quip, and a quip that is missing or unusable gives way to
 * a fixed word. After the row is committed, the exchange is handed to the background memory
 * extraction.
 */
#include "commands/chat/fallback.h"

#include "base/text.h"
#include "commands/chat/memory_extract.h"
#include "db/chat.h"
#include "db/emotion.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/quip.h"
#include "deepseek/content_policy.h"
#include "deepseek/guards.h"
#include "emotion_vat.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"
#include "commands/chat/texts.inc"

constexpr std::string_view kLocalReplyTag = "chat";

std::string_view mood_word(std::string_view coarse) {
  if (coarse == "happy") return kMoodHappy;
  if (coarse == "sad") return kMoodSad;
  if (coarse == "clingy") return kMoodClingy;
  if (coarse == "grumpy") return kMoodGrumpy;
  return kMoodNeutral;
}

// The trimmed copy serves the blank test alone: "| |" loses both bars, then the space, and counts
// as empty. The phrase and policy checks see the quip as stored, which is also how it is sent.
bool usable_quip(std::string_view quip) {
  std::string_view t = trim_ws(quip);
  while (!t.empty() && t.front() == '|') t.remove_prefix(1);
  while (!t.empty() && t.back() == '|') t.remove_suffix(1);
  return !trim_ws(t).empty() && !contains_ai_phrase(quip) && !content_policy_hit(PolicyScope::Reply, quip);
}

}  // namespace

std::string current_quip_mood(const std::filesystem::path& db, std::string_view oc_id) {
  auto row = load_emotion_state(db, oc_id);
  // A failed read is treated like a missing row, so a reply can still be composed.
  if (!row || !*row) return "neutral";
  const EmotionStateRow& r = **row;
  return std::string(coarse_mood(classify_mood_sticky(r.v, r.a, r.t, r.current_mood).mood));
}

std::string compose_fallback_text(const std::filesystem::path& db, std::string_view oc_id, std::string_view scene_tag,
                                  std::string_view coarse_mood, bool crisis) {
  if (crisis) return std::string(kCrisisReply);
  auto quip = random_quip(db, oc_id, scene_tag, coarse_mood);
  if (quip && *quip && usable_quip(**quip)) return std::move(**quip);
  return std::string(mood_word(coarse_mood));
}

// Call it after the insert in the same transaction, so that the new row is the maximum and counts
// as read. If the maximum cannot be read, the marker stays where it was.
void mark_chat_read_up_to_newest(Connection& conn, std::string_view oc_id) {
  auto newest = max_chat_id(conn, oc_id);
  if (newest) (void)set_meta_on_conn(conn, oc_meta_key(oc_id, kLastReadMessageIdKey), std::to_string(*newest));
}

std::expected<SendChatResult, std::string> apply_local_fallback(Runtime& runtime, const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view scene_tag,
                                                                std::string_view user_text, std::string_view reason,
                                                                bool mark_read, bool crisis) {
  const std::string text = compose_fallback_text(db, oc_id, scene_tag, current_quip_mood(db, oc_id), crisis);
  auto id = write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<int64_t, std::string> {
    auto id = insert_chat_message(conn, oc_id, "assistant", text, "text", "none", true);
    if (id && mark_read) mark_chat_read_up_to_newest(conn, oc_id);
    return id;
  });
  // Tested before the general error, so that a deleted OC is reported as kOcGoneError and not as
  // the database's text.
  if (ends_for_gone_oc(id, kLocalReplyTag, oc_id)) return std::unexpected(std::string(kOcGoneError));
  if (!id) return std::unexpected(id.error());
  // Started once the row is stored; both error returns above skip it, so an unsaved reply is not
  // remembered.
  spawn_memory_extract(runtime, db, oc_id, user_text, text);
  SendChatResult result;
  result.segments.push_back({*id, "text", text});
  result.used_fallback = true;
  result.fallback_reason = std::string(reason);
  return result;
}

}  // namespace mirelo
