// Taking the JSON out of a model reply: the model is asked for JSON but may wrap it
// in a sentence, a code fence or a remark.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// From the first `open` to the last `close`, both included; none when either is
// missing or the last close stands before the first open.  No trimming, no
// check of nesting, strings or escapes.
std::optional<std::string_view> extract_json_span(std::string_view text, char open, char close);

// The reply's top-level JSON object: the trimmed reply when it begins with "{"
// (whatever follows the object), else its "{" … "}" span.  Errors:
// "返回文本中未找到 JSON 对象", "JSON 解析失败: {reader's message}", "顶层不是 JSON 对象".
std::expected<Json, std::string> parse_reply_object(std::string_view reply);

}  // namespace mirelo
