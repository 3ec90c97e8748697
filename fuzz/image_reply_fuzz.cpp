// Feeds answers of the two image services to the reply reader.  A picture is
// taken only from a successful status, and is exactly the Base64 decoding of
// the text in the back-end's place for it (data[0].b64_json, or the first
// candidate's first part with inline data); its extension is "png" or "jpg"
// by the declared type.  Every failure text is valid UTF-8, and one that quotes
// the body ends with its first 120 characters.
//
// Input: byte 0 chooses the back-end (bit 0: OpenAI-style) and, in bits 1-3,
// the status; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "base/encoding.h"
#include "base/json_read.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "imagegen/requests.h"

namespace {

using namespace mirelo;
using fuzz::check;

constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 500, 429};

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The Base64 text where the back-end puts the picture, as the answer reads.
std::optional<std::string> picture_text(const Json& value, bool openai, std::string& mime) {
  if (openai) {
    const Json* data = member(value, "data");
    if (!data || !data->is_array() || data->empty()) return std::nullopt;
    const Json* b64 = member(data->front(), "b64_json");
    if (!b64 || !b64->is_string()) return std::nullopt;
    return b64->get<std::string>();
  }
  const Json* candidates = member(value, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return std::nullopt;
  const Json* content = member(candidates->front(), "content");
  const Json* parts = content ? member(*content, "parts") : nullptr;
  if (!parts || !parts->is_array()) return std::nullopt;
  for (const Json& part : *parts) {
    const Json* inline_obj = member(part, "inlineData");
    if (!inline_obj) inline_obj = member(part, "inline_data");
    if (!inline_obj || !inline_obj->is_object()) continue;
    const Json* data = member(*inline_obj, "data");
    if (!data || !data->is_string()) continue;
    const Json* type = member(*inline_obj, "mimeType");
    if (!type) type = member(*inline_obj, "mime_type");
    if (type && type->is_string()) mime = type->get<std::string>();
    return data->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool openai = data[0] & 1;
  const int status = kStatuses[(data[0] >> 1) & 7];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  HttpResponse response;
  response.status = status;
  response.body = std::string(body);
  auto image = read_image_reply(HttpResult(std::move(response)), openai);
  if (!image) {
    const std::string& error = image.error();
    check(is_valid_utf8(error));
    if (!is_valid_utf8(body)) return 0;
    // The body is quoted by its first 120 characters, at the end.
    const std::string preview = body_preview(body);
    if (status < 200 || status >= 300)
      check(error == "生图 API 返回错误 " + http_status_line(status) + ": " + preview);
    constexpr std::string_view kQuoted = "响应体前120字符: ";
    if (auto at = error.find(kQuoted); at != std::string::npos && error.starts_with("生图响应"))
      check(std::string_view(error).substr(at + kQuoted.size()) == preview);
    return 0;
  }
  check(status >= 200 && status < 300);
  check(image->extension == "png" || image->extension == "jpg");
  // A body that is not UTF-8 is read with U+FFFD for each ill-formed run.
  if (!is_valid_utf8(body)) return 0;
  auto value = parse_json(body);
  check(value.has_value());
  std::string mime;
  auto text = picture_text(*value, openai, mime);
  check(text.has_value());
  auto bytes = base64_decode(*text);
  check(bytes && *bytes == image->bytes);
  check(image->extension == (mime.find("png") != std::string::npos ? "png" : "jpg"));
  return 0;
}
