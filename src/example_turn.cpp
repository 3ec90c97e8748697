/*
 * Binds the generic JSON record functions to lists of ExampleTurn; the fields come from
 * ExampleTurn::json, and errors pass through unchanged.
 */
#include "example_turn.h"

namespace mirelo {

std::expected<std::vector<ExampleTurn>, std::string> read_example_turns(std::string_view text) {
  return read_json<std::vector<ExampleTurn>>(text);
}

std::expected<std::vector<ExampleTurn>, std::string> decode_example_turns(const Json& value) {
  return decode_json<std::vector<ExampleTurn>>(value);
}

Json example_turns_to_json(const std::vector<ExampleTurn>& turns) { return to_json(turns); }

}  // namespace mirelo
