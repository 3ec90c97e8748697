// The model reading of free text into people (and the pieces the schedule
// reading shares with it).
#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "commands/npc/npc.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"

namespace mirelo {

namespace {

#include "commands/npc/npc_texts.inc"

// The text fields that are searched for AI phrases; other keys of an element are not looked at.
constexpr std::string_view kPersonKeys[] = {"name", "relationship", "personality", "shared_experience"};

// One hit in one field is enough. An element that is not an object, and a field that is missing or
// not a string, count as having no such text, so they do not cause a removal.
bool has_ai_text(const Json& element) {
  if (!element.is_object()) return false;
  for (std::string_view key : kPersonKeys) {
    auto it = element.find(key);
    if (it != element.end() && it->is_string() && contains_ai_phrase(it->get<std::string>())) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> call_parse_model(const std::filesystem::path& db,
                                                         const std::vector<std::string_view>& lines,
                                                         std::string_view text, uint32_t max_tokens) {
  std::string user;
  // Each line ends with a line feed, also the last, so the user's text starts on its own line:
  // "a", "b" and text "t" give "a\nb\nt".
  for (std::string_view line : lines) {
    user += line;
    user += '\n';
  }
  user += text;
  auto reply = call_chat_api_text(db, {{"system", std::string(kParseSystemText)}, {"user", std::move(user)}}, 0.3,
                                  max_tokens, RequestKind::Life);
  if (!reply) return std::unexpected(fmt::format(fmt::runtime(kApiFailedText), reply.error()));
  return reply;
}

std::expected<Json, std::string> read_parse_reply(std::string_view reply, char open, char close) {
  // Without the brackets the whole reply is tried, so a bare JSON value still reads.
  auto value = parse_json(extract_json_span(reply, open, close).value_or(reply));
  if (!value) return std::unexpected(std::string(kNotJsonText));
  return value;
}

std::expected<std::string, std::string> parse_npc_text(const std::filesystem::path& db, std::string_view text) {
  auto reply = call_parse_model(db, {std::begin(kNpcParseLines), std::end(kNpcParseLines)}, text, 500);
  if (!reply) return std::unexpected(reply.error());
  auto value = read_parse_reply(*reply, '[', ']');
  if (!value) return std::unexpected(value.error());
  // Valid JSON that is not an array leaves this empty, and the caller gets "[]" and no error: a
  // reply {"name":"Ann"} has no square brackets, reads as an object and ends that way.
  Json kept = Json::array();
  if (value->is_array()) {
    for (Json& element : *value)
      if (!has_ai_text(element)) kept.push_back(std::move(element));
  }
  return write_json_sorted(kept);
}

}  // namespace mirelo
