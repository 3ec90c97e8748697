// The prompt that asks the model what the OC lived through while the program was
// closed: a system message describing the OC (persona, social circle, recent chat,
// what it remembers of the user, its mood) and a user message with the task, the
// style rules, three seed topics, the naming rule, the open events, the hidden
// event, optionally the feed posts, the status tags and the answer's JSON shape.
// Pure; reads nothing from storage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/npc.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/prompt/life_event.h"

namespace mirelo {

struct OfflinePromptInput {
  OcPersona persona;
  std::string schedule_text;                     // the slots passed while closed; may be empty
  std::vector<NpcProfileView> npcs;              // most recently seen first; the first five are shown
  std::vector<std::string> pending_descriptors;  // only read in "semi-auto" mode
  std::string npc_generation_mode = "semi-auto";
  std::vector<NpcNpcRelView> npc_rels;
  std::vector<OpenLifeEvent> open_events;
  std::vector<ApiMessage> recent_chat;  // role and content, oldest first
  std::vector<std::string> memories;
  std::string mood_label;  // empty without an emotion state
  double hours_offline = 0;
  uint64_t seed = 0;  // Unix seconds at the check
  bool moments_allowed = false;
};

// Two messages: "system" then "user".
std::vector<ApiMessage> build_offline_life_prompt(const OfflinePromptInput& input);

// Three different everyday mishaps picked by the seed, in order.
std::array<std::string_view, 3> offline_seed_topics(uint64_t seed);

}  // namespace mirelo
