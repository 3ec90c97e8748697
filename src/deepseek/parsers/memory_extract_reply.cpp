/*
 * Turns the model's text into a MemoryExtractReply in a fixed order: the top-level object, the
 * memories array, then the registration, each able to stop the parse with an error text. The
 * relationship comes last and can only shrink to nothing, so a bad one costs no memories.
 * AI-sounding memories are filtered after decoding, so a reply must be well formed before its
 * wording matters.
 */
#include "deepseek/parsers/memory_extract_reply.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/text.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/parser_errors.h"
#include "deepseek/parsers/reply_json.h"

namespace mirelo {

namespace {

// The relationship member as the model writes it; every member may be missing.
struct RawRelationship {
  std::optional<int64_t> familiarity_delta;
  std::optional<std::string> tone;
  std::optional<std::string> new_joke;
  std::optional<std::string> address_change;

  static constexpr auto json = json_record(
      "RawRelationship", json_field_or_default("familiarity_delta", &RawRelationship::familiarity_delta),
      json_field_or_default("tone", &RawRelationship::tone),
      json_field_or_default("new_joke", &RawRelationship::new_joke),
      json_field_or_default("address_change", &RawRelationship::address_change));
};

// Missing, blank and AI-sounding text all give none. The trimmed view points into the caller's
// string, so the result is a copy.
std::optional<std::string> clean_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_ws(*text);
  if (t.empty() || contains_ai_phrase(t)) return std::nullopt;
  return std::string(t);
}

std::expected<std::optional<RegistrationReply>, std::string> read_registration(const Json& object) {
  auto member = object.find("registration");
  // An empty optional inside the expected means success without a registration; the error side is
  // kept for one that is present but defective.
  if (member == object.end() || member->is_null()) return std::optional<RegistrationReply>{};
  if (!member->is_object()) return std::unexpected(std::string(parser_text::kRegistrationNotObject));

  RegistrationReply r;
  auto stage = member->find("expected_stage");
  // Values above the signed range are refused before the conversion below: 18446744073709551615
  // would become -1, and the range error would quote a number the model did not write.
  if (stage == member->end() || !stage->is_number_integer() ||
      (stage->is_number_unsigned() && stage->get<uint64_t>() > uint64_t(INT64_MAX)))
    return std::unexpected(std::string(parser_text::kStageNotInteger));
  r.expected_stage = stage->get<int64_t>();
  if (r.expected_stage < 0 || r.expected_stage > 2)
    return std::unexpected(fmt::format(parser_text::kStageOutOfRange, r.expected_stage));

  auto outcome = member->find("outcome");
  if (outcome == member->end() || !outcome->is_string())
    return std::unexpected(std::string(parser_text::kOutcomeNotText));
  r.outcome = outcome->get<std::string>();
  if (r.outcome != "answer" && r.outcome != "default" && r.outcome != "none")
    return std::unexpected(fmt::format(parser_text::kOutcomeInvalid, r.outcome));

  auto value = member->find("value");
  if (value != member->end() && value->is_string()) r.value = value->get<std::string>();
  // Only "answer" needs a value. The test trims a view, so " Li " passes and is stored with its
  // spaces.
  if (r.outcome == "answer" && trim_ws(r.value).empty())
    return std::unexpected(std::string(parser_text::kAnswerWithoutValue));
  return std::optional<RegistrationReply>(std::move(r));
}

}  // namespace

std::optional<RelationshipUpdate> parse_relationship_update(const Json* member) {
  if (member == nullptr || member->is_null()) return std::nullopt;
  auto raw = decode_json<RawRelationship>(*member);
  if (!raw) return std::nullopt;
  RelationshipUpdate u;
  // A missing delta counts as 0, -2 becomes 0 and 7 becomes 3, so the update cannot carry a
  // negative delta.
  u.familiarity_delta = std::clamp<int64_t>(raw->familiarity_delta.value_or(0), 0, 3);
  u.tone = clean_text(raw->tone);
  u.new_joke = clean_text(raw->new_joke);
  u.address_change = clean_text(raw->address_change);
  return u;
}

std::expected<MemoryExtractReply, std::string> parse_memory_extract_reply(std::string_view reply) {
  auto object = parse_reply_object(reply);
  if (!object) return std::unexpected(object.error());

  auto memories = object->find("memories");
  if (memories == object->end()) return std::unexpected(std::string(parser_text::kMissingMemories));
  if (!memories->is_array()) return std::unexpected(std::string(parser_text::kMemoriesNotArray));
  // The array is decoded as a whole, so one unreadable entry loses the others too, even if the
  // filter below would have dropped it.
  auto items = decode_json<std::vector<ExtractedMemory>>(*memories);
  if (!items) return std::unexpected(fmt::format(parser_text::kMemoryUnreadable, items.error()));

  auto registration = read_registration(*object);
  if (!registration) return std::unexpected(registration.error());

  MemoryExtractReply out;
  for (ExtractedMemory& m : *items)
    if (!contains_ai_phrase(m.memory)) out.memories.push_back(std::move(m));
  out.registration = std::move(*registration);
  auto rel = object->find("relationship");
  out.relationship = parse_relationship_update(rel == object->end() ? nullptr : &*rel);
  return out;
}

}  // namespace mirelo
