/*
 * Carries a group message through to stored replies. run_group_turn sends a crisis message from
 * the user down a single-reply path and anything else into a queue-driven loop: a trigger picks
 * speakers, a speaker's model reply is split and stored, and the whole reply may go back into the
 * queue as a new trigger. ReplyLoop holds the state shared between the waves, and memory
 * extraction is triggered only after the loop has returned. Both paths write through
 * store_reply_parts, which checks with each part that group and OC still exist, since either can
 * vanish during a blocking model call.
 */
#include "groups/turn.h"

#include <utility>

#include <fmt/core.h>

#include "base/log.h"
#include "commands/chat/reply_core.h"
#include "commands/chat/shaping.h"
#include "db/oc_registry.h"
#include "deepseek/guards.h"
#include "group_memory/extraction.h"
#include "groups/member_call.h"
#include "groups/selection.h"

namespace mirelo {

namespace {

#include "commands/chat/texts.inc"
#include "groups/groups_texts.inc"

struct CrisisMember {
  std::string oc_id;
  OcPersona persona;
  bool awake = false;
  bool mentioned = false;
};

// In member order: named and awake, else awake, else named, else the first.
const CrisisMember& crisis_replier(const std::vector<CrisisMember>& members) {
  for (const CrisisMember& m : members)
    if (m.mentioned && m.awake) return m;
  for (const CrisisMember& m : members)
    if (m.awake) return m;
  for (const CrisisMember& m : members)
    if (m.mentioned) return m;
  // Needs a non-empty list; the caller returns early when no member has a persona.
  return members.front();
}

}  // namespace

// The count is read anew on each call and takes no group id, so the groups in this database share
// one daily allowance.
bool daily_cap_reached(const std::filesystem::path& db) { return get_group_spoken_today(db) >= kDailyGroupCap; }

StoredParts store_reply_parts(const std::filesystem::path& db, std::string_view group_id, std::string_view oc_id,
                              const std::vector<std::string>& parts, const PartStore& how) {
  StoredParts out;
  for (const std::string& part : parts) {
    // A null pointer means the caller has no budget; an empty optional compares unequal to 0, so
    // it does not stop the storing either. With 98 of 100 messages counted today and three parts
    // to store, two go in and the third sets cut_short.
    if ((how.budget != nullptr && *how.budget == int64_t{0}) || (how.capped && daily_cap_reached(db))) {
      out.cut_short = true;
      break;
    }
    // The reply may have come back after the user deleted her.
    auto id = write_while_group_and_oc_exist(
        db, group_id, oc_id, [&](Connection& c) -> std::expected<int64_t, std::string> {
          auto stored = insert_group_message(c, group_id, kOcMember, oc_id, part, "text");
          if (!stored) return stored;
          if (how.counted) incr_group_spoken_today(c);
          if (auto seen = bump_group_oc_seen(c, group_id, oc_id, *stored); !seen) return std::unexpected(seen.error());
          return stored;
        });
    // Tested before the general failure below: a deletion must end the whole reply, while another
    // error costs just this one part.
    out.group_gone = ends_for_gone_group(id, how.log_tag, group_id);
    out.oc_gone = ends_for_gone_oc(id, how.log_tag, oc_id);
    if (out.group_gone || out.oc_gone) break;
    if (!id) {
      log_error(how.log_tag, "{}", fmt::format(fmt::runtime(how.failure_line), id.error()));
      continue;
    }
    // Lowered only after a successful write, so a failed part uses up no budget.
    if (how.budget != nullptr && *how.budget) --**how.budget;
    out.ids.push_back(*id);
  }
  return out;
}

void orchestrate_group_replies(const std::filesystem::path& db, const Group& group, ReplyLoop& loop) {
  // Asked before each trigger and each speaker, because the replies stored in between may have
  // used up the cap or the budget.
  auto must_stop = [&] { return daily_cap_reached(db) || loop.budget == int64_t{0}; };
  while (!loop.queue.empty()) {
    GroupTrigger trigger = std::move(loop.queue.front());
    // Taken from the front while new replies join at the back, so one wave is answered in full
    // before the next begins. Starting at depth 0 with two speakers each time, that is at most 2 +
    // 4 + 8 = 14 replies.
    loop.queue.pop_front();
    if (trigger.depth > kMaxTriggerDepth) continue;
    if (must_stop()) return;

    auto candidates = build_speaker_candidates(db, group, trigger.author_type, trigger.author_id, trigger.content,
                                               loop.now_wall);
    if (candidates.empty()) continue;
    for (const std::string& speaker : pick_speakers(candidates, static_cast<uint64_t>(trigger.message_id))) {
      if (must_stop()) return;
      const bool first_chat = !loop.all_calls_life && !loop.first_call_made;
      // Set before the call, so a first call that fails still uses up the Chat kind and the next
      // speaker is asked as Life.
      if (!loop.all_calls_life) loop.first_call_made = true;
      MemberReplyOutcome outcome = call_group_member(db, group, speaker, {}, loop.now_wall, std::nullopt,
                                                     first_chat ? RequestKind::Chat : RequestKind::Life);
      // Only the opening Chat call ends the loop on a quota failure; on a later call the same
      // failure just skips that speaker.
      if (outcome.kind == MemberReplyKind::Failed && outcome.error.kind == ApiErrorKind::Quota && first_chat) {
        log_error("group_orchestrator", kFirstCallQuotaLine, group.group_id);
        return;
      }
      if (outcome.kind != MemberReplyKind::Reply) continue;

      const StoredParts stored =
          store_reply_parts(db, group.group_id, speaker, split_reply_segments(outcome.reply),
                            {&loop.budget, true, true, "group_orchestrator", kStoreFailedLine});
      if (stored.group_gone) {
        loop.group_gone = true;
        return;
      }
      // Deleted while she answered: she did not speak, the others go on.
      if (stored.oc_gone || stored.ids.empty()) continue;
      loop.spoken.push_back(speaker);
      // A reply cut short by the cap or budget draws no answers. A reply to a depth 2 trigger
      // would be depth 3 and is not queued.
      if (!stored.cut_short && trigger.depth + 1 <= kMaxTriggerDepth) {
        loop.queue.push_back({std::string(kOcMember), speaker, std::move(outcome.reply), stored.ids.back(),
                              trigger.depth + 1});
      }
    }
  }
}

void run_group_crisis_reply(const std::filesystem::path& db, const Group& group, std::string_view content,
                            TimePoint now_wall) {
  const std::string hh_mm = format_utc(now_wall, kHourMinFmt);
  std::vector<CrisisMember> members;
  if (auto ids = list_group_oc_members(db, group.group_id)) {
    for (std::string& id : *ids) {
      auto persona = load_persona(db, id);
      if (!persona || !*persona) continue;
      CrisisMember m{std::move(id), std::move(**persona)};
      m.awake = !is_asleep_at(m.persona, hh_mm);
      m.mentioned = !m.persona.oc_name.empty() && content.find(m.persona.oc_name) != std::string_view::npos;
      members.push_back(std::move(m));
    }
  }
  if (members.empty()) return;
  // A reference into members, which must not be changed from here on.
  const CrisisMember& replier = crisis_replier(members);

  auto messages = group_member_messages(db, group, replier.oc_id, replier.persona, true, {}, std::nullopt, now_wall);
  // Checked just before the model call, so none is made for an OC who has already been deleted.
  if (oc_gone(db, replier.oc_id, "group_orchestrator")) return;
  auto reply = call_chat_api(db, std::move(messages), kGroupReplyTemperature, kGroupReplyTokens, RequestKind::Chat);
  // A failed call and a reply that does not pass the screen both end in the fixed text.
  const std::string text = reply && reply_passes_screen(reply->content) ? reply->content : std::string(kCrisisReply);
  // Outside the daily count: a crisis always gets its answer.
  store_reply_parts(db, group.group_id, replier.oc_id, split_reply_segments(text),
                    {nullptr, false, false, "group_orchestrator", kCrisisStoreFailedLine});
}

void run_group_turn(Runtime& runtime, const std::filesystem::path& db, std::string_view group_id,
                    GroupTrigger trigger) {
  auto group = load_group(db, group_id);
  if (!group || !*group) return;
  // Read once, so that sleep checks and model calls of the whole turn agree on the time even if
  // the replies take minutes.
  const TimePoint now_wall = now_local_wall();
  // Only the user's own words can open the crisis path, which returns without extraction.
  if (trigger.author_type == kUserMember && is_crisis_message(trigger.content)) {
    run_group_crisis_reply(db, **group, trigger.content, now_wall);
    return;
  }
  ReplyLoop loop;
  loop.queue.push_back(std::move(trigger));
  loop.now_wall = now_wall;
  orchestrate_group_replies(db, **group, loop);
  // Skipped when nobody stored a part or the group was dissolved on the way.
  if (!loop.spoken.empty() && !loop.group_gone) trigger_group_extraction(runtime, db, **group, loop.spoken);
}

}  // namespace mirelo
