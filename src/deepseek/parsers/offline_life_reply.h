// The offline life reply: what the OC lived through while the program was closed,
// the feed posts to publish and its current state.  The reader never fails: it
// takes the object form, falls back to a bare array of events, then to a bare
// array of texts, and otherwise gives the empty value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

// The id of the open event an event continues, as the model writes it: a JSON
// integer in the signed 64-bit range, or a text that is such a decimal with an
// optional sign once trimmed.  Anything else (12.0, "12a", null, true, an array)
// reads as no id, so the event still reads.
struct LenientEventId {
  std::optional<int64_t> value;

  bool operator==(const LenientEventId&) const = default;
};

template <>
struct JsonCodec<LenientEventId> {
  static std::expected<LenientEventId, std::string> decode(const Json& v);
  static Json encode(const LenientEventId& id);
};

struct OfflineEventV2 {
  std::string event_text;
  std::optional<std::string> npc_involved;
  std::optional<std::string> event_type;  // "encounter", "favor", … (any text accepted)
  LenientEventId continues_event_id;
  std::optional<std::string> new_status;  // "resolved"
  bool hidden = false;

  bool operator==(const OfflineEventV2&) const = default;
  static constexpr auto json = json_record(
      "OfflineEventV2", json_field("event_text", &OfflineEventV2::event_text),
      json_field_or_default("npc_involved", &OfflineEventV2::npc_involved),
      json_field_or_default("event_type", &OfflineEventV2::event_type),
      json_field_or_default("continues_event_id", &OfflineEventV2::continues_event_id),
      json_field_or_default("new_status", &OfflineEventV2::new_status),
      json_field_or_default("hidden", &OfflineEventV2::hidden));
};

struct MomentDraft {
  std::string author;  // "我" for the OC itself, or an NPC's name
  std::string text;
  std::optional<std::string> image_prompt;

  bool operator==(const MomentDraft&) const = default;
  static constexpr auto json = json_record("MomentDraft", json_field_or_default("author", &MomentDraft::author),
                                           json_field_or_default("text", &MomentDraft::text),
                                           json_field_or_default("image_prompt", &MomentDraft::image_prompt));
};

struct StatusTags {
  std::string physical;
  std::string needs;

  bool operator==(const StatusTags&) const = default;
  static constexpr auto json = json_record("StatusTags", json_field_or_default("physical", &StatusTags::physical),
                                           json_field_or_default("needs", &StatusTags::needs));
};

struct OfflineGenerationV3 {
  std::vector<OfflineEventV2> events;
  std::vector<MomentDraft> moments;
  std::optional<StatusTags> status;

  bool operator==(const OfflineGenerationV3&) const = default;
  static constexpr auto json =
      json_record("OfflineGenerationV3", json_field_or_default("events", &OfflineGenerationV3::events),
                  json_field_or_default("moments", &OfflineGenerationV3::moments),
                  json_field_or_default("status", &OfflineGenerationV3::status));
};

OfflineGenerationV3 parse_offline_life_reply(std::string_view reply);

// Removes events and moments whose text sounds like an AI, clears such an
// npc_involved, physical or needs.
OfflineGenerationV3 sanitize_offline_generation(OfflineGenerationV3 generation);

}  // namespace mirelo
