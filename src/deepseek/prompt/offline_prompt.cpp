/*
 * Turns one OfflinePromptInput into a system and a user message by appending fixed texts and
 * formatted input in a set order. system_text describes the OC and skips a section whose input is
 * empty; user_text writes the task and calls world_text, naming_rule and offline_seed_topics for
 * parts that vary. No state is kept between calls, so equal input gives equal messages. Input
 * strings are appended or passed as arguments of fmt::format, never as its format, so braces in
 * them print as they are.
 */
#include "deepseek/prompt/offline_prompt.h"

#include <fmt/core.h>

#include "base/text.h"

namespace mirelo {

namespace {

#include "deepseek/prompt/offline_prompt_texts.inc"

// With neither a description nor a residence, kRealWorld stands in; the join text appears only
// between the two.
std::string world_text(const OcPersona& p) {
  std::string out = p.world_description;
  if (!p.oc_location.empty()) {
    if (!out.empty()) out += kWorldJoin;
    out += fmt::format(kLivesAt, p.oc_location);
  }
  if (out.empty()) out = kRealWorld;
  return out;
}

std::string system_text(const OfflinePromptInput& in) {
  const OcPersona& p = in.persona;
  std::string out = fmt::format(kSystemIdentity, p.oc_name, p.core_personality, p.speaking_style);
  if (!in.npcs.empty()) {
    out += kCircleHeading;
    for (size_t i = 0; i < in.npcs.size() && i < 5; ++i) {
      const NpcProfileView& n = in.npcs[i];
      std::string news;
      if (n.last_event.empty()) {
        news = kNoNews;
      } else {
        news = cut_chars(n.last_event, 20);
        // The length test runs on the uncut text: 20 characters print without the ellipsis, 21
        // print as 20 plus the ellipsis.
        if (char_count(n.last_event) > 20) news += kOfflineEllipsis;
      }
      out += fmt::format(kCircleEntry, n.npc_name, n.role, n.personality, n.affinity, news);
    }
    // Relations hang on a non-empty circle: npc_rels without npcs prints nothing.
    if (!in.npc_rels.empty()) {
      out += kRelsHeading;
      for (const NpcNpcRelView& r : in.npc_rels) out += fmt::format(kRelItem, r.npc_a_name, r.npc_b_name, r.relation);
    }
  }
  if (!in.recent_chat.empty()) {
    out += kChatHeading;
    for (const ApiMessage& m : in.recent_chat)
      out += fmt::format(kChatItem, m.role == "user" ? kOfflineSpeakerUser : kSpeakerOc, cut_chars(m.content, 50));
  }
  // The memory and mood lines each start on a line of their own.
  auto new_line = [&out] {
    if (!out.ends_with('\n')) out += '\n';
  };
  if (!in.memories.empty()) {
    new_line();
    out += kMemoriesLead;
    for (size_t i = 0; i < in.memories.size(); ++i) {
      if (i > 0) out += kMemoriesJoin;
      out += in.memories[i];
    }
    out += '\n';
  }
  if (!in.mood_label.empty()) {
    new_line();
    out += fmt::format(kMoodLine, in.mood_label);
  }
  return out;
}

std::string naming_rule(const OfflinePromptInput& in) {
  const std::string& mode = in.npc_generation_mode;
  if (mode == "manual") return std::string(kNamingManual);
  if (mode == "full-auto") return std::string(kNamingFullAuto);
  // An unknown mode adds no naming rule at all.
  if (mode != "semi-auto") return "";
  std::string out(kNamingSemiAuto);
  if (!in.pending_descriptors.empty()) {
    std::string joined;
    for (size_t i = 0; i < in.pending_descriptors.size(); ++i) {
      if (i > 0) joined += kNamingJoin;
      joined += in.pending_descriptors[i];
    }
    out += fmt::format(kNamingPending, joined);
  }
  out += '\n';
  return out;
}

std::string user_text(const OfflinePromptInput& in) {
  auto topics = offline_seed_topics(in.seed);
  // The hours go in as ready text with one decimal, so 7.46 reads 7.5.
  std::string out = fmt::format(kOpeningWhen, fmt::format("{:.1f}", in.hours_offline),
                                in.schedule_text.empty() ? kOwnPace : std::string_view(in.schedule_text),
                                world_text(in.persona));
  out += kOpeningTone;
  out += kOpeningCount;
  out += kOpeningVariety;
  out += kOpeningBans;
  out += fmt::format(kOpeningTopics, topics[0], topics[1], topics[2]);
  out += kOpeningLinks;
  out += kOpeningFacts;
  out += naming_rule(in);
  if (!in.open_events.empty()) {
    out += kOfflineOpenEventsHeading;
    for (const OpenLifeEvent& e : in.open_events) {
      std::string involves =
          e.npc_involved && !e.npc_involved->empty() ? fmt::format(kInvolves, *e.npc_involved) : std::string();
      out += fmt::format(kOpenEventItem, e.id, e.event_text, involves);
    }
    out += kOpenEventsRule;
  }
  out += kHiddenAsk;
  if (in.moments_allowed) {
    out += fmt::format(kMomentsAsk, in.persona.oc_name);
    out += kMomentsStyle;
    out += kMomentsPictures;
    out += kMomentsImagePrompt;
  }
  out += kStatusAsk;
  // Appended directly, not through fmt::format, so a brace in these texts needs no doubling.
  out += kAnswerFormat1;
  out += kAnswerFormat2;
  out += kAnswerFormat3;
  out += kAnswerFormat4;
  if (!in.moments_allowed) out += kNoMoments;
  return out;
}

}  // namespace

// Walks the ten topics from seed % 10 in steps of 1 to 9, wrapping at ten. Seed 1234 gives start 4
// and step 123 % 9 + 1 = 7, hence entries 4, 1 and 8. The picks differ because neither the step
// nor twice the step is a multiple of 10.
std::array<std::string_view, 3> offline_seed_topics(uint64_t seed) {
  uint64_t start = seed % 10;
  uint64_t step = (seed / 10) % 9 + 1;
  if (step == 5) step = 3;  // 5 would repeat a topic within three picks
  std::array<std::string_view, 3> out;
  for (uint64_t i = 0; i < 3; ++i) out[i] = kSeedTopics[(i * step + start) % 10];
  return out;
}

std::vector<ApiMessage> build_offline_life_prompt(const OfflinePromptInput& in) {
  return {ApiMessage{"system", system_text(in)}, ApiMessage{"user", user_text(in)}};
}

}  // namespace mirelo
