// An OC's slowly growing picture of its relationship with the user, stored as
// compact JSON in oc_personas.relationship_state.  Pure functions on values; the
// read-modify-write against the database lives in db/persona.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

struct RelationshipState {
  int64_t familiarity = 0;                // updates keep it within 0..100
  std::string tone;                       // at most 30 characters when set by an update
  std::vector<std::string> shared_jokes;  // oldest first
  std::string address_style;              // at most 10 characters when set by an update

  bool operator==(const RelationshipState&) const = default;

  static constexpr auto json = json_record(
      "RelationshipState", json_field_or_default("familiarity", &RelationshipState::familiarity),
      json_field_or_default("tone", &RelationshipState::tone),
      json_field_or_default("shared_jokes", &RelationshipState::shared_jokes),
      json_field_or_default("address_style", &RelationshipState::address_style));
};

// One relationship judgement of the model, as the reply parser hands it over.
struct RelationshipUpdate {
  int64_t familiarity_delta = 0;
  std::optional<std::string> tone;
  std::optional<std::string> new_joke;
  std::optional<std::string> address_change;
};

inline constexpr size_t kMaxSharedJokes = 8;
inline constexpr size_t kMaxRelationshipJsonChars = 600;

// Any unreadable text (wrong shape, wrong type, a key twice, trailing text) gives
// the default state: the next update then starts from zero.
RelationshipState parse_relationship_state(std::string_view stored);

// Compact JSON, keys in declaration order, non-ASCII written as itself.
std::string write_relationship_state_json(const RelationshipState& state);

RelationshipState apply_relationship_update(const RelationshipState& state,
                                            const RelationshipUpdate& update);

// The stage sentence of a familiarity: up to 20, 21..50, 51..80, above 80.
std::string_view relationship_stage_text(int64_t familiarity);

// The relationship sentence block of the system prompt; none for a state of
// which nothing has been recorded.
std::optional<std::string> relationship_prompt_block(const RelationshipState& state);

}  // namespace mirelo
