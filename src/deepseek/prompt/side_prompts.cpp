/*
 * Fills fixed prompt texts with the caller's values and returns each request as a system and user
 * pair through two(). Words that depend on a key or stage come from small tables, read by label_of
 * and registration_label. The two block functions at the end instead append to a prompt the caller
 * already holds, and leave it untouched when their input is unusable. Only constant texts are
 * shared between calls.
 */
#include "deepseek/prompt/side_prompts.h"

#include <fmt/core.h>

#include "base/text.h"
#include "deepseek/guards.h"
#include "example_turn.h"

namespace mirelo {

namespace {

// Declared before the include below because the label tables in it are arrays of this type.
struct LabelPair {
  std::string_view key;
  std::string_view label;
};

#include "deepseek/prompt/side_prompt_texts.inc"

// N is deduced from the table, so a table can grow without a change here. Keys are compared
// exactly and the first match wins; an unknown key gets the fallback.
template <size_t N>
std::string_view label_of(const LabelPair (&table)[N], std::string_view key, std::string_view fallback) {
  for (const LabelPair& p : table)
    if (p.key == key) return p.label;
  return fallback;
}

std::vector<ApiMessage> two(std::string system, std::string user) {
  return {ApiMessage{"system", std::move(system)}, ApiMessage{"user", std::move(user)}};
}

// The range check guards the array index: stages 0 to 2 have a label, and another stored value
// such as 7 gives an empty one.
std::string_view registration_label(int64_t stage) {
  if (stage < 0 || stage > 2) return "";
  return kRegistrationLabels[stage];
}

}  // namespace

std::vector<ApiMessage> build_quip_prompt(const OcPersona& p, std::string_view scene_tag, std::string_view mood) {
  return two(fmt::format(kQuipSystem, p.oc_name, p.core_personality, p.speaking_style),
             fmt::format(kQuipUser, p.oc_name, label_of(kQuipSceneLabels, scene_tag, kQuipSceneDefault),
                         label_of(kQuipMoodWords, mood, kQuipMoodDefault)));
}

std::vector<ApiMessage> build_profile_prompt(std::string_view oc_name, std::string_view core_personality,
                                             std::string_view background_story, std::string_view speaking_style) {
  return two(std::string(kProfileSystem),
             fmt::format(kProfileUser, oc_name, core_personality, background_story, speaking_style));
}

std::vector<ApiMessage> build_memory_extract_prompt(std::string_view user_text, std::string_view reply_text,
                                                    const std::vector<std::string>& known_memories,
                                                    const std::optional<RegistrationCheck>& registration) {
  std::string system(kMemorySystem);
  if (!known_memories.empty()) {
    system += kMemoryKnownHeading;
    // Printed numbers start at 1, so the last one possible is 20.
    for (size_t i = 0; i < known_memories.size() && i < 20; ++i)
      system += fmt::format(kMemoryKnownItem, i + 1, known_memories[i]);
  }
  if (registration)
    system += fmt::format(kMemoryRegistration, registration->oc_reply, registration->expected_stage,
                          registration_label(registration->expected_stage));
  system += kMemoryRelationship;
  if (registration) {
    // This text goes through fmt::format to take the stage, so literal braces in it must be
    // doubled; the text of the other branch is appended as it is.
    system += fmt::format(kMemoryOutputWithRegistration, registration->expected_stage);
  } else {
    system += kMemoryOutputWithout;
  }
  return two(std::move(system), fmt::format(kMemoryUser, user_text, reply_text));
}

std::vector<ApiMessage> build_life_transition_prompt(const LifeTransitionInput& in) {
  const OcPersona& p = in.persona;
  std::string system = fmt::format(kLifeSystem, p.oc_name, p.core_personality, p.speaking_style, in.time_text);
  if (!in.recent_messages.empty()) {
    system += kLifeChatHeading;
    for (const ApiMessage& m : in.recent_messages)
      system += fmt::format(kLifeChatItem, m.role == "user" ? kSpeakerUser : kLifeSpeakerOther,
                            cut_chars(m.content, 50));
  }
  return two(std::move(system), fmt::format(kLifeUser, in.from_activity, in.to_activity, in.place));
}

std::vector<ApiMessage> build_moment_comment_prompt(const MomentCommentInput& in) {
  const OcPersona& p = in.persona;
  std::string npc_author;
  if (in.npc_author)
    npc_author = fmt::format(kMomentNpcAuthor, in.npc_author->name, in.npc_author->role, in.npc_author->personality);

  std::string npc_lines;
  for (const NpcBrief& n : in.allowed_npcs) {
    if (!npc_lines.empty()) npc_lines += '\n';
    npc_lines += fmt::format(kMomentNpcLine, n.name, n.role, n.personality);
  }
  // The placeholder fills the slot in kMomentUser when no NPC may answer; npc_author has no such
  // placeholder and stays empty.
  if (npc_lines.empty()) npc_lines = kMomentNone;

  std::string chat_lines;
  for (const ApiMessage& m : in.recent_messages) {
    if (!chat_lines.empty()) chat_lines += '\n';
    chat_lines += fmt::format(kMomentChatLine, m.role == "user" ? kSpeakerUser : kMomentSpeakerOther,
                              cut_chars(m.content, 80));
  }
  if (chat_lines.empty()) chat_lines = kMomentNone;

  return two(std::string(kMomentSystem),
             fmt::format(kMomentUser, p.oc_name, p.core_personality, p.speaking_style, in.author, in.moment_text,
                         in.user_comment, in.host_replies ? "true" : "false", npc_author, npc_lines, chat_lines));
}

void build_onboarding_question_block(std::string& prompt, const std::optional<std::string>& stage) {
  // Only a one-character stage passes, so "10" or " 1" appends nothing, and the next check keeps
  // the index within 0 to 2.
  if (!stage || stage->size() != 1) return;
  char c = (*stage)[0];
  if (c < '0' || c > '2') return;
  prompt += fmt::format(kOnboardingLine, kOnboardingQuestions[c - '0']);
}

void build_example_dialogue_block(std::string& prompt, std::string_view example_dialogue) {
  if (trim_ws(example_dialogue).empty()) return;
  auto turns = read_example_turns(example_dialogue);
  // Turns are counted before filtering: of two turns, one with an AI phrase is dropped and the
  // other still makes a block.
  if (!turns || turns->size() < 2) return;
  std::string block;
  for (const ExampleTurn& t : *turns) {
    // Both sides are checked uncut, so a phrase after character 120 also drops the whole turn.
    if (contains_ai_phrase(t.user) || contains_ai_phrase(t.assistant)) continue;
    block += fmt::format(kExampleTurn, cut_chars(t.user, 120), cut_chars(t.assistant, 120));
  }
  // The heading waits until a turn has survived, so it cannot stand alone.
  if (block.empty()) return;
  prompt += kExampleHeading;
  prompt += block;
}

}  // namespace mirelo
