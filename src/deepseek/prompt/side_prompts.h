// The prompts of the smaller model requests (quips, chat profile, memory
// extraction, the life message of a schedule change, replies to a moment comment),
// each exactly two messages: "system" first, then "user".  Also the onboarding
// question and the example dialogue, two blocks of the OC system prompt.  Pure
// text functions of their arguments; none fails.  Cuts count characters and are
// silent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/persona.h"
#include "deepseek/client.h"

namespace mirelo {

// The registration question of the onboarding stage that the OC's last reply was
// meant to ask, checked by the memory extraction.
struct RegistrationCheck {
  std::string oc_reply;        // the OC's earlier reply, as sent
  int64_t expected_stage = 0;  // 0, 1 or 2 as stored; another value has no label
};

struct LifeTransitionInput {
  OcPersona persona;
  std::string from_activity;
  std::string to_activity;
  std::string place;
  std::string time_text;
  std::vector<ApiMessage> recent_messages;  // role and content, all shown in order
};

// An NPC as the moment-comment prompt describes it.
struct NpcBrief {
  std::string name;
  std::string personality;
  std::string role;
};

struct MomentCommentInput {
  OcPersona persona;  // the host OC
  std::string author;
  std::string moment_text;
  std::string user_comment;
  std::vector<ApiMessage> recent_messages;
  std::vector<NpcBrief> allowed_npcs;
  bool host_replies = false;
  std::optional<NpcBrief> npc_author;  // the moment was posted by an NPC
};

std::vector<ApiMessage> build_quip_prompt(const OcPersona& persona, std::string_view scene_tag,
                                          std::string_view mood);

std::vector<ApiMessage> build_profile_prompt(std::string_view oc_name, std::string_view core_personality,
                                             std::string_view background_story, std::string_view speaking_style);

// The first 20 known memories are listed; more are left out.
std::vector<ApiMessage> build_memory_extract_prompt(std::string_view user_text, std::string_view reply_text,
                                                    const std::vector<std::string>& known_memories,
                                                    const std::optional<RegistrationCheck>& registration);

std::vector<ApiMessage> build_life_transition_prompt(const LifeTransitionInput& input);

std::vector<ApiMessage> build_moment_comment_prompt(const MomentCommentInput& input);

// Appends the question of stage "0", "1" or "2"; any other value appends nothing.
void build_onboarding_question_block(std::string& prompt, const std::optional<std::string>& onboarding_stage);

// Appends the example turns of a readable dialogue of at least two turns, leaving
// out turns with an AI phrase; nothing when no turn remains.
void build_example_dialogue_block(std::string& prompt, std::string_view example_dialogue);

}  // namespace mirelo
