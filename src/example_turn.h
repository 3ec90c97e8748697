// One example exchange of an OC's chat profile, and the two ways a list of them
// arrives: as JSON text (the saved profile, the stored example dialogue) and as an
// already parsed value (the model's generated profile).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "base/json_value.h"

namespace mirelo {

struct ExampleTurn {
  std::string user;       // what the user says
  std::string assistant;  // what the OC answers

  bool operator==(const ExampleTurn&) const = default;

  static constexpr auto json = json_record("ExampleTurn", json_field("user", &ExampleTurn::user),
                                           json_field("assistant", &ExampleTurn::assistant));
};

// A JSON array of turns; nothing but white space may follow it.  The message of
// the first fault carries its position; callers word their own error around it.
std::expected<std::vector<ExampleTurn>, std::string> read_example_turns(std::string_view text);

// The same from a parsed value, where a key given twice has already kept its
// last value.
std::expected<std::vector<ExampleTurn>, std::string> decode_example_turns(const Json& value);

// [{"user": …, "assistant": …}, …], the stored form.
Json example_turns_to_json(const std::vector<ExampleTurn>& turns);

}  // namespace mirelo
