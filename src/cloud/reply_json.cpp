/*
 * Writes compact JSON for outside services and parses their replies into Json values. Both readers
 * turn the parser's exceptions into error text; the strict one also watches parse events to catch
 * repeated keys.
 */
#include "cloud/reply_json.h"

#include <set>
#include <vector>

namespace mirelo {

std::string write_wire_json(const Json& value) {
  // Indent -1 means no line breaks; the replace handler keeps invalid UTF-8 from throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Json, std::string> parse_wire_json(std::string_view text) {
  // One key set per object still open, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // is refused.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // True keeps the parsed element; the callback records duplicates but filters nothing.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Checked after parsing, so a syntax error is reported ahead of a duplicate.
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return value;
}

std::expected<Json, std::string> parse_free_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace mirelo
