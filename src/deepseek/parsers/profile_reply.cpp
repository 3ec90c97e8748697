/*
 * Checks the model's proposed chat profile and writes it back as two JSON texts. The example turns
 * are decoded, filtered and serialized again, so the stored dialogue holds only turns usable on
 * both sides. The emotion profile is passed on without a look at its members.
 */
#include "deepseek/parsers/profile_reply.h"

#include <fmt/core.h>

#include "base/json_write.h"
#include "base/text.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/parser_errors.h"
#include "deepseek/parsers/reply_json.h"
#include "example_turn.h"

namespace mirelo {

namespace {

bool usable_side(std::string_view text) { return !trim_ws(text).empty() && !contains_ai_phrase(text); }

}  // namespace

std::expected<ChatProfile, std::string> parse_profile_reply(std::string_view reply) {
  auto object = parse_reply_object(reply);
  if (!object) return std::unexpected(object.error());

  auto dialogue = object->find("example_dialogue");
  if (dialogue == object->end()) return std::unexpected(std::string(parser_text::kMissingExampleDialogue));
  if (!dialogue->is_array()) return std::unexpected(std::string(parser_text::kExampleDialogueNotArray));
  auto turns = decode_example_turns(*dialogue);
  if (!turns) return std::unexpected(fmt::format(parser_text::kExampleTurnUnreadable, turns.error()));

  std::vector<ExampleTurn> kept;
  for (ExampleTurn& t : *turns)
    if (usable_side(t.user) && usable_side(t.assistant)) kept.push_back(std::move(t));
  // The minimum is applied after the filter: three turns with one blank side leave two and pass,
  // two such turns leave one and fail.
  if (kept.size() < 2) return std::unexpected(fmt::format(parser_text::kTooFewTurns, kept.size()));

  ChatProfile profile;
  profile.example_dialogue = write_json(example_turns_to_json(kept));
  auto emotion = object->find("emotion_profile");
  // Anything but an object leaves the text "".
  if (emotion != object->end() && emotion->is_object()) profile.emotion_profile = write_json_sorted(*emotion);
  return profile;
}

}  // namespace mirelo
