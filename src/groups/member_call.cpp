/*
 * Builds what one group member is sent and turns the model's answer into an outcome.
 * call_group_member loads the persona, has group_member_messages put the system prompt in front of
 * the history, checks that the OC is still registered, then makes the call and screens the text.
 * The two halves read the database separately and share no state but the persona. A missing
 * persona ends the call, while a failed read of mood, world, memories or history just leaves that
 * part of the prompt at its default.
 */
#include "groups/member_call.h"

#include <map>

#include <fmt/core.h>

#include "base/number.h"
#include "base/text.h"
#include "commands/chat/reply_core.h"
#include "db/emotion.h"
#include "db/group_relations.h"
#include "db/meta.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/worlds.h"
#include "deepseek/prompt/location.h"
#include "deepseek/prompt/system_prompt.h"
#include "deepseek/prompt/time_phrases.h"
#include "deepseek/prompt/views.h"
#include "groups/selection.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "groups/groups_texts.inc"

// Limits the stored messages alone. Lines passed as extra come on top, so 40 stored and 7 extra
// give 47 before neighbouring ones are merged.
constexpr int64_t kHistoryMessages = 40;
constexpr int64_t kMemoryLines = 3;

// A failed read and an absent key both come back as none, so the prompt is built the same way for
// either.
std::optional<std::string> meta_or_none(const std::filesystem::path& db, const std::string& key) {
  auto v = get_meta(db, key);
  return v ? std::move(*v) : std::nullopt;
}

// A user_call made up of spaces counts as empty and gives the default name. The trimmed view
// points into the persona, so it is copied before it is returned.
std::string user_name_of(const OcPersona& persona) {
  const std::string_view call = trim_ws(persona.user_call);
  return std::string(call.empty() ? kDefaultUserName : call);
}

// The separator goes between parts and not after the last one. An empty list gives an empty
// string, which build_group_system_prompt tests for.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// How the speaking OC sees another member: the edge's side that faces it in a
// canon group, the group's own relation row otherwise.
std::string member_relation_text(const std::filesystem::path& db, const Group& group, std::string_view oc_id,
                                 std::string_view other_id, const std::vector<RelEdge>& edges) {
  // Both conditions are needed: a group marked canon but without a world falls through to its
  // relation row below.
  if (group.canon && group.world_id) {
    const RelEdge* edge = find_oc_edge_between(edges, oc_id, other_id);
    if (edge == nullptr) return std::string(kNoEdgeText);
    // One edge holds both directions. For an edge from A to B, A speaking reads label and summary,
    // and B speaking reads reverse_label and reverse_summary. Swapping them would give each the
    // other's feelings.
    const bool source = edge->src_id == oc_id;
    const std::string& label = source ? edge->label : edge->reverse_label;
    const std::string& summary = source ? edge->summary : edge->reverse_summary;
    // An edge with just one of the two texts is still shown, with the other left blank.
    if (label.empty() && summary.empty()) return std::string(kNoEdgeText);
    return fmt::format(kEdgeText, label, summary);
  }
  auto rel = get_group_relation(db, group.group_id, oc_id, other_id);
  // Trimming is for the test alone: a summary of spaces counts as none, but a real one is returned
  // as stored.
  if (rel && *rel && !trim_ws((*rel)->summary).empty()) return (*rel)->summary;
  return std::string(kNoGroupRelationText);
}

}  // namespace

std::vector<RelEdge> group_world_edges(const std::filesystem::path& db, const Group& group) {
  // In a canon group without usable edges, member_relation_text ends at its no-edge text for each
  // member, so the prompt still gets its relation lines.
  if (!group.world_id) return {};
  auto edges = list_rel_edges(db, *group.world_id);
  return edges ? std::move(*edges) : std::vector<RelEdge>{};
}

std::vector<std::pair<std::string, std::string>> list_other_member_names(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::string_view oc_id) {
  std::vector<std::pair<std::string, std::string>> out;
  auto members = list_group_oc_members(db, group_id);
  if (!members) return out;
  for (std::string& m : *members) {
    // The comparison has to come before the id is moved into the result below.
    if (m == oc_id) continue;
    auto persona = load_persona(db, m);
    // A member left out here is missing from the member list and the relation lines, yet her
    // stored messages stay in the history, where her id serves as her name.
    if (!persona || !*persona) continue;
    out.emplace_back(std::move(m), std::move((*persona)->oc_name));
  }
  return out;
}

// Starts from the OC's general system prompt and appends the group's parts in a fixed order: group
// and members, relations, memories, instruction.
std::string build_group_system_prompt(const std::filesystem::path& db, std::string_view oc_id,
                                      const OcPersona& persona, const Group& group, bool crisis,
                                      const std::vector<RelEdge>& edges, std::optional<std::string_view> instruction,
                                      TimePoint now_wall) {
  const std::string oc(oc_id);
  // now_wall already carries local time, so the UTC formatter prints it unshifted. Passing a real
  // UTC time would move the hour, the date and the schedule slot by the zone offset.
  const std::string hh_mm = format_utc(now_wall, kHourMinFmt);

  OcPromptContext ctx;
  ctx.hour = parse_decimal<uint32_t>(format_utc(now_wall, "%H")).value_or(0);
  ctx.today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now_wall));
  ctx.schedule_slot = current_schedule_slot(persona.daily_schedule, hh_mm);

  EmotionStateRow row;
  // Set before the load, so an OC with no stored row, or a failed read, is classified from a
  // neutral mood. The sticky classifier takes the current mood as an input next to the scores.
  row.current_mood = "neutral";
  if (auto emotion = load_emotion_state(db, oc); emotion && *emotion) row = std::move(**emotion);
  MoodClassification mood = classify_mood_sticky(row.v, row.a, row.t, row.current_mood);
  ctx.mood = std::move(mood.mood);
  ctx.mixed_moods = std::move(mood.mixed);
  ctx.v_score = row.v;
  ctx.a_score = row.a;
  ctx.t_score = row.t;

  if (auto people = list_recent_active_npcs(db, oc)) ctx.people = std::move(*people);
  // The shared setting depends on the world alone, so a group that is not canon but has a world
  // gets it too, unlike the edge texts.
  if (group.world_id) {
    if (auto world = get_world(db, *group.world_id); world && *world) ctx.shared_setting = (*world)->shared_setting;
  }
  ctx.relgraph_block = build_relgraph_view_block(db, oc);
  ctx.location_block = build_location_block(db, oc);
  ctx.history_block = build_oc_history_block(db, oc);
  if (auto tags = get_fresh_status_tags(db, oc)) {
    ctx.status_physical = std::move(tags->physical);
    ctx.status_needs = std::move(tags->needs);
  }
  ctx.first_met_at = meta_or_none(db, oc_meta_key(oc, "first_met_at"));
  ctx.custom_prompt = meta_or_none(db, oc_meta_key(oc, "custom_prompt"));
  ctx.user_activity = std::string(kSceneLabel);
  ctx.daily_routine = persona.schedule_description;
  ctx.onboarding_stage = "done";
  ctx.crisis = crisis;
  std::string prompt = build_oc_system_prompt(persona, ctx);

  // The name comes from the speaking OC's persona, so two members of one group may be shown
  // different names for the same user.
  const std::string user_name = user_name_of(persona);
  const auto others = list_other_member_names(db, group.group_id, oc_id);
  std::vector<std::string> names;
  for (const auto& [id, name] : others) names.push_back(name);
  const std::string others_text = joined(names, kNameJoiner);
  // The user comes first. With others A and B the list is user, A, B; with no named others the
  // joiner is dropped too, so no separator dangles.
  const std::string members = others_text.empty() ? user_name : user_name + std::string(kNameJoiner) + others_text;
  prompt += fmt::format(kGroupBlock, group.name, members, user_name);

  prompt += kRelationsHeader;
  const std::string_view origin = trim_ws(persona.relationship_origin);
  prompt += fmt::format(kRelationLine, user_name, origin.empty() ? kDefaultUserRelation : origin);
  for (const auto& [id, name] : others)
    prompt += fmt::format(kRelationLine, name, member_relation_text(db, group, oc_id, id, edges));

  // Canon groups skip this block because their extraction pass stores memories as the OC's own
  // long-term ones and not in the group's table.
  if (!group.canon) {
    auto memories = list_group_memories(db, group.group_id, oc_id, kMemoryLines);
    if (memories && !memories->empty()) {
      prompt += kMemoriesHeader;
      for (const GroupMemory& m : *memories) prompt += fmt::format(kMemoryLine, m.speaker.value_or(""), m.memory_content);
    }
  }
  if (instruction) {
    prompt += '\n';
    prompt += *instruction;
    prompt += '\n';
  }
  return prompt;
}

// Folds a talk among many into the two chat roles: the speaking OC's own lines become assistant
// messages, and those of the user and the other members become user messages. As several people
// share one role, the name is written into the line itself.
std::vector<ApiMessage> build_group_message_list(const std::filesystem::path& db, std::string_view group_id,
                                                 std::string_view oc_id, const OcPersona& persona,
                                                 const std::vector<ExtraGroupLine>& extra) {
  std::vector<GroupMessage> messages;
  if (auto window = list_group_messages_window(db, group_id, std::nullopt, kHistoryMessages))
    messages = std::move(*window);
  // Unstored lines go after the stored ones, so they read as the newest part of the talk.
  for (const ExtraGroupLine& line : extra) {
    GroupMessage m;
    m.author_type = kOcMember;
    m.author_id = line.oc_id;
    m.content = line.content;
    m.timestamp = line.timestamp;
    messages.push_back(std::move(m));
  }

  const std::string user_name = user_name_of(persona);
  std::map<std::string, std::string, std::less<>> oc_names;
  // Loads each author's persona once, however many lines she wrote. The returned reference stays
  // good while later names are added, because a map does not move its entries. An author without a
  // loadable persona is cached under her id.
  auto name_of = [&](const std::string& author) -> const std::string& {
    auto it = oc_names.find(author);
    if (it != oc_names.end()) return it->second;
    auto p = load_persona(db, author);
    return oc_names.emplace(author, p && *p ? (*p)->oc_name : author).first->second;
  };

  std::vector<ApiMessage> out;
  const GroupMessage* previous = nullptr;
  for (const GroupMessage& m : messages) {
    const std::string prefix = format_history_time_prefix(m.timestamp).value_or("");
    const bool own = m.author_type == kOcMember && m.author_id == oc_id;
    std::string line;
    if (own) {
      line = fmt::format(kOwnLine, prefix, m.content);
    } else {
      const std::string& name = m.author_type == kUserMember ? user_name : name_of(m.author_id);
      line = fmt::format(kOtherLine, prefix, name, m.content);
    }
    // Merging goes by author, not by role. Two lines from A followed by one from B give two user
    // messages, the first holding both of A's lines. A non-null previous also means that out has
    // an entry, so back() is valid, and the pointer holds because messages no longer changes.
    if (previous != nullptr && previous->author_type == m.author_type && previous->author_id == m.author_id) {
      out.back().content += '\n';
      out.back().content += line;
    } else {
      out.push_back({own ? "assistant" : "user", std::move(line)});
    }
    previous = &m;
  }
  return out;
}

std::vector<ApiMessage> group_member_messages(const std::filesystem::path& db, const Group& group,
                                              std::string_view oc_id, const OcPersona& persona, bool crisis,
                                              const std::vector<ExtraGroupLine>& extra,
                                              std::optional<std::string_view> instruction, TimePoint now_wall) {
  std::vector<ApiMessage> messages;
  messages.push_back({"system", build_group_system_prompt(db, oc_id, persona, group, crisis,
                                                          group_world_edges(db, group), instruction, now_wall)});
  for (ApiMessage& m : build_group_message_list(db, group.group_id, oc_id, persona, extra))
    messages.push_back(std::move(m));
  return messages;
}

MemberReplyOutcome call_group_member(const std::filesystem::path& db, const Group& group, std::string_view oc_id,
                                     const std::vector<ExtraGroupLine>& extra, TimePoint now_wall,
                                     std::optional<std::string_view> instruction, RequestKind kind) {
  auto persona = load_persona(db, oc_id);
  // The empty outcome has the default kind, Skipped; the same goes for the two other bare returns
  // below.
  if (!persona || !*persona) return {};
  // The false is the crisis flag. A caller that needs the crisis prompt has to go through
  // group_member_messages itself.
  auto messages = group_member_messages(db, group, oc_id, **persona, false, extra, instruction, now_wall);
  // A member deleted since the turn began is asked nothing.
  if (oc_gone(db, oc_id, "group_member")) return {};
  auto reply = call_chat_api(db, std::move(messages), kGroupReplyTemperature, kGroupReplyTokens, kind);
  if (!reply) return {MemberReplyKind::Failed, {}, std::move(reply.error())};
  // The screen sees the whole reply, before a caller splits it into parts.
  if (!reply_passes_screen(reply->content)) return {};
  return {MemberReplyKind::Reply, std::move(reply->content), {}};
}

}  // namespace mirelo
