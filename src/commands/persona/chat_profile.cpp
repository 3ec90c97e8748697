/*
 * Gets a proposed chat profile from the model, and checks and stores the version handed back. The
 * two paths share no state: generating reads the persona and returns JSON, while saving takes its
 * texts from the arguments. Both act on whichever OC is active when they are called, so switching
 * between the two calls saves to the other OC.
 */
#include "commands/persona/chat_profile.h"

#include <optional>

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/text.h"
#include "commands/persona/chat_profile_texts.h"
#include "db/meta.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/profile_reply.h"
#include "deepseek/prompt/side_prompts.h"
#include "example_turn.h"

namespace mirelo {

namespace {

using namespace chat_profile_text;

constexpr size_t kMaxDialogueChars = 4000;
constexpr size_t kMaxProfileChars = 1000;

// Gives the text of the first fault, or nullopt when there is none. Length is tested first, so an
// oversized text is never parsed.
std::optional<std::string_view> check_dialogue(std::string_view text) {
  if (char_count(text) > kMaxDialogueChars) return kDialogueTooLong;
  auto turns = read_example_turns(text);
  if (!turns) return kDialogueNotTurns;
  if (turns->size() < 2) return kDialogueTooFewTurns;
  for (const ExampleTurn& t : *turns) {
    if (trim_ws(t.user).empty() || trim_ws(t.assistant).empty()) return kDialogueBlankSide;
    if (contains_ai_phrase(t.user) || contains_ai_phrase(t.assistant)) return kDialogueAiPhrase;
  }
  return std::nullopt;
}

std::optional<std::string_view> check_profile(std::string_view text) {
  if (char_count(text) > kMaxProfileChars) return kProfileTooLong;
  auto value = parse_json(text);
  if (!value) return kProfileNotJson;
  // Valid JSON is not enough: `[1]` or `3` parses but is refused here.
  if (!value->is_object()) return kProfileNotObject;
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> generate_oc_chat_profile(const std::filesystem::path& db) {
  std::string oc_id = get_active_oc_id(db);
  auto persona = load_persona(db, oc_id);
  if (!persona) return std::unexpected(persona.error());
  // The outer failure above is a database error; this empty inner value means the active OC has no
  // persona to describe in the prompt.
  if (!*persona) return std::unexpected(std::string(kNoPersona));
  const OcPersona& p = **persona;
  auto reply = call_chat_api_text(
      db, build_profile_prompt(p.oc_name, p.core_personality, p.background_story, p.speaking_style), 0.8, 600,
      RequestKind::Life);
  if (!reply) return std::unexpected(fmt::format(kApiFailed, reply.error()));
  auto profile = parse_profile_reply(*reply);
  if (!profile) return std::unexpected(profile.error());
  return to_json(*profile);
}

std::expected<Json, std::string> save_oc_chat_profile(const std::filesystem::path& db,
                                                      std::string_view example_dialogue,
                                                      std::string_view emotion_profile) {
  std::string oc_id = get_active_oc_id(db);
  bool save_dialogue = !trim_ws(example_dialogue).empty();
  bool save_profile = !trim_ws(emotion_profile).empty();
  // Both checks run before either write, so a bad profile also keeps a good dialogue from being
  // stored. With both texts blank nothing is checked or written and the answer is still null.
  if (save_dialogue) {
    if (auto fault = check_dialogue(example_dialogue)) return std::unexpected(std::string(*fault));
  }
  if (save_profile) {
    if (auto fault = check_profile(emotion_profile)) return std::unexpected(std::string(*fault));
  }
  // Two separate writes: a failure of the second leaves the first stored.
  if (save_dialogue) {
    if (auto r = set_example_dialogue(db, oc_id, example_dialogue); !r) return std::unexpected(r.error());
  }
  if (save_profile) {
    if (auto r = set_emotion_profile(db, oc_id, emotion_profile); !r) return std::unexpected(r.error());
  }
  return Json(nullptr);
}

}  // namespace mirelo
