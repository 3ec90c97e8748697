/*
 * Cuts the JSON out of a model reply by its outermost brackets and leaves the judgement of its
 * syntax to parse_json.
 */
#include "deepseek/parsers/reply_json.h"

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/text.h"
#include "deepseek/parsers/parser_errors.h"

namespace mirelo {

std::optional<std::string_view> extract_json_span(std::string_view text, char open, char close) {
  size_t first = text.find(open);
  size_t last = text.rfind(close);
  // "} {" has both brackets but the close comes first, so there is no span.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return text.substr(first, last - first + 1);
}

std::expected<Json, std::string> parse_reply_object(std::string_view reply) {
  std::string_view text = trim_ws(reply);
  if (!text.starts_with('{')) {
    // "Sure: {"a":1} ok" is cut to "{"a":1}"; a reply that already starts with a brace skips this
    // and keeps its tail.
    auto span = extract_json_span(text, '{', '}');
    if (!span) return std::unexpected(std::string(parser_text::kNoJsonObject));
    text = *span;
  }
  auto value = parse_json(text);
  if (!value) return std::unexpected(fmt::format(parser_text::kJsonSyntax, value.error()));
  if (!value->is_object()) return std::unexpected(std::string(parser_text::kTopNotObject));
  return std::move(*value);
}

}  // namespace mirelo
