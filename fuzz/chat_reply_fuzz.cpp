// Feeds answer bodies of the chat service to the reader of a successful answer
// and to the reader of a 429 body.  Where no object repeats a key, both agree
// with the body read as a plain JSON value: the reply's text is its "content",
// it is cut off exactly when usage reports completion_tokens >= max_tokens,
// and a 429 is the rate limit exactly for an object whose "reason" is "rate".
//
// Input: bytes 0-1 (little-endian) give max_tokens, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/text.h"
#include "deepseek/client.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;
using fuzz::check;

// A member of an object, or the element at `index` of the array form.
const Json* field(const Json& record, const char* key, std::size_t index) {
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size()) return &record[index];
  return nullptr;
}

void check_reply(std::string_view body, std::uint32_t max_tokens) {
  auto reply = read_chat_reply(body, max_tokens);
  if (!reply) {
    check(fuzz::ends_with_position(reply.error()));
    return;
  }
  auto value = parse_json(body);
  check(value.has_value());
  if (fuzz::has_repeated_key(body)) return;
  const Json* content = field(*value, "content", 0);
  check(content && content->is_string() && content->get_ref<const std::string&>() == reply->content);
  const Json* usage = field(*value, "usage", 1);
  bool cut_off = false;
  if (usage && !usage->is_null()) {
    const Json* completion = field(*usage, "completion_tokens", 1);
    check(completion && completion->is_number_integer());
    cut_off = completion->get<std::uint64_t>() >= max_tokens;
  }
  check(reply->cut_off == cut_off);
}

void check_rate(std::string_view body) {
  bool rate = parse_rate_reason(body);
  auto value = parse_json(body);
  bool says_rate = value && value->is_object() && value->contains("reason") && (*value)["reason"] == Json("rate");
  if (fuzz::has_repeated_key(body))
    check(!rate || says_rate);  // the record reader refuses a "reason" given twice
  else
    check(rate == says_rate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_log();
  if (size < 2) return 0;
  const std::uint32_t max_tokens = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  check_reply(body, max_tokens);
  check_rate(body);
  return 0;
}
