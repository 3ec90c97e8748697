/*
 * Builds one picture request for an OpenAI-style or a Gemini-style service, sends it and turns the
 * answer into image bytes with a file extension. generate_image checks the settings, has the
 * matching builder make the request, adds the limits and hands the result to read_image_reply.
 * There read_answer does the steps both back-ends share, and one of two readers digs the Base64
 * text out of the JSON. Nothing is kept between calls, and failures come back as text for the log.
 */
#include "imagegen/requests.h"

#include <numeric>

#include <fmt/core.h>
#include <unicode/utf8.h>

#include "app/network.h"
#include "base/encoding.h"
#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "base/text.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

// The public Gemini API; the OpenAI-style default comes from the deployment values.
constexpr std::string_view kDefaultGeminiApiBase = "https://generativelanguage.googleapis.com";

// A 1024×1024 picture in Base64 is a few megabytes; far beyond is no picture.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

std::string base_or_default(std::string_view base, std::string_view fallback) {
  if (base.empty()) return std::string(fallback);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string_view or_default(std::string_view value, std::string_view fallback) {
  return value.empty() ? fallback : value;
}

// The body as text: each ill-formed byte run becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    // Moves i past one character, or past an ill-formed run with c negative, so the loop advances
    // either way: the bytes 41 FF 42 come out as "A", U+FFFD, "B".
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::expected<std::string, std::string> decode_image_data(std::string_view b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return std::unexpected(fmt::format("生图返回的 base64 解码失败: {}", bytes.error()));
  return std::move(*bytes);
}

// Null means no object or no such key, so a lookup can be tried on any JSON value. A key that
// holds JSON null still gives a pointer, which is why callers test the type as well. The pointer
// refers into the object and must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The common answer steps: a status, a body as text, a JSON value.
std::expected<Json, std::string> read_answer(const HttpResult& result, std::string& text) {
  if (!result) return std::unexpected(fmt::format("生图请求失败: {}", result.error().message));
  // Filled before the status check, because the errors below and those of the two readers quote
  // it. A reply without a body counts as empty text.
  text = result->body ? lossy_utf8(*result->body) : std::string();
  if (result->status < 200 || result->status >= 300)
    return std::unexpected(fmt::format("生图 API 返回错误 {}: {}", result->status_line(), body_preview(text)));
  auto value = parse_json(text);
  if (!value)
    return std::unexpected(fmt::format("生图响应解析失败: {}；响应体前120字符: {}", value.error(), body_preview(text)));
  return value;
}

// Reads the first entry only; the request asks for one picture. The extension is fixed at "jpg"
// without looking at the answer, in step with the "jpeg" output format set in
// openai_image_request, so the two must change together.
std::expected<GeneratedImage, std::string> read_openai_image(const Json& value, std::string_view text) {
  const Json* data = member(value, "data");
  const Json* b64 = (data && data->is_array() && !data->empty()) ? member(data->front(), "b64_json") : nullptr;
  if (!b64 || !b64->is_string())
    return std::unexpected(fmt::format("生图响应缺少 data[0].b64_json；响应体前120字符: {}", body_preview(text)));
  auto bytes = decode_image_data(b64->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return GeneratedImage{std::move(*bytes), "jpg"};
}

// Takes the first part that has inline string data and skips the others, such as text parts. Bad
// Base64 in that part ends the search with an error; later parts are not tried.
std::expected<GeneratedImage, std::string> read_gemini_image(const Json& value, std::string_view text) {
  const Json* candidates = member(value, "candidates");
  const Json* parts = nullptr;
  if (candidates && candidates->is_array() && !candidates->empty()) {
    // Only the first candidate is searched.
    if (const Json* content = member(candidates->front(), "content")) parts = member(*content, "parts");
  }
  if (parts && parts->is_array()) {
    for (const Json& part : *parts) {
      const Json* inline_obj = member(part, "inlineData");
      // The snake_case spelling is tried only when the camelCase key is absent; an "inlineData"
      // that is not an object gets the whole part skipped.
      if (!inline_obj) inline_obj = member(part, "inline_data");
      if (!inline_obj || !inline_obj->is_object()) continue;
      const Json* data = member(*inline_obj, "data");
      if (!data || !data->is_string()) continue;
      const Json* mime = member(*inline_obj, "mimeType");
      if (!mime) mime = member(*inline_obj, "mime_type");
      std::string_view mime_text = (mime && mime->is_string()) ? std::string_view(mime->get_ref<const std::string&>())
                                                               : std::string_view();
      auto bytes = decode_image_data(data->get_ref<const std::string&>());
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      // "image/png" gives "png"; another type, such as "image/webp", or none at all gives "jpg".
      return GeneratedImage{std::move(*bytes), mime_text.find("png") != std::string_view::npos ? "png" : "jpg"};
    }
  }
  return std::unexpected(fmt::format("生图响应中未找到 inlineData/inline_data；响应体前120字符: {}", body_preview(text)));
}

}  // namespace

// photo_style_index returns a position in this table, so reordering the entries changes the look a
// description gets. Each suffix starts with a comma because it is joined on without a separator,
// and each sentence needs its "{p}", or the description would be missing from the Gemini prompt.
const std::array<PhotoStyle, 5> kPhotoStyles = {{
    {", candid smartphone photo, casual everyday snapshot, natural lighting, slightly imperfect amateur framing, no people, no faces",
     "A casual photo taken on a smartphone in the moment: {p}. An everyday social media snapshot — natural light, slightly imperfect framing, unstaged. No people or faces anywhere in the frame."},
    {", disposable film camera photo, direct flash, nostalgic grain, off-center casual framing, no people, no faces",
     "A photo shot on a cheap disposable film camera with direct flash: {p}. Nostalgic, grainy, casually framed like a keepsake memory. No people or faces anywhere in the frame."},
    {", bright airy smartphone photo, soft daylight, clean minimal casual shot, no people, no faces",
     "A bright, airy phone photo: {p}. Soft daylight, clean and minimal, taken casually without much thought. No people or faces anywhere in the frame."},
    {", cozy dim indoor photo, warm lamp light, handheld slightly imperfect snapshot, no people, no faces",
     "A cozy dim indoor phone photo: {p}. Warm lamp light, handheld and slightly imperfect, intimate everyday feeling. No people or faces anywhere in the frame."},
    {", overcast day phone photo, muted soft colors, quiet everyday scene, candid framing, no people, no faces",
     "A quiet overcast-day phone photo: {p}. Muted soft colors, an ordinary unremarkable moment, candid framing. No people or faces anywhere in the frame."},
}};

std::size_t photo_style_index(std::string_view description) {
  std::uint64_t sum = 0;
  // unsigned char keeps bytes above 127 positive where plain char is signed. "cat" sums to 99 + 97
  // + 116 = 312, and 312 % 5 = 2 picks the third style; an empty description picks the first.
  for (unsigned char c : description) sum += c;
  return static_cast<std::size_t>(sum % kPhotoStyles.size());
}

std::string fill_image_template(std::string_view tmpl, std::string_view description) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    // Near the end substr returns fewer than three characters and cannot match. Inserted text is
    // not scanned again, so a "{p}" inside the description stays as it is.
    if (tmpl.substr(i, 3) == "{p}") {
      out += description;
      i += 3;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

std::string body_preview(std::string_view body) { return std::string(cut_chars(body, 120)); }

HttpRequest openai_image_request(const ImageGenConfig& config, std::string_view description) {
  const PhotoStyle& style = kPhotoStyles[photo_style_index(description)];
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = fmt::format("{}/v1/images/generations", base_or_default(config.base_url, deploy::kDefaultImageApiBase));
  request.headers = {{"Authorization", fmt::format("Bearer {}", config.api_key)},
                     {"Content-Type", "application/json"}};
  Json body = Json::object();
  body["model"] = or_default(config.model, kDefaultOpenAiImageModel);
  body["prompt"] = fmt::format("{}{}", description, style.openai_suffix);
  body["size"] = "1024x1024";
  body["quality"] = "low";
  body["output_format"] = "jpeg";
  body["output_compression"] = 80;
  body["n"] = 1;
  request.body = write_json(body);
  return request;
}

HttpRequest gemini_image_request(const ImageGenConfig& config, std::string_view description) {
  const PhotoStyle& style = kPhotoStyles[photo_style_index(description)];
  HttpRequest request;
  request.method = HttpMethod::Post;
  // Unlike in the OpenAI form, the model goes into the address and not into the body.
  request.url = fmt::format("{}/v1beta/models/{}:generateContent", base_or_default(config.base_url, kDefaultGeminiApiBase),
                            or_default(config.model, kDefaultGeminiImageModel));
  request.headers = {{"x-goog-api-key", config.api_key}, {"Content-Type", "application/json"}};
  Json part = Json::object();
  part["text"] = fill_image_template(style.gemini_sentence, description);
  Json content = Json::object();
  content["parts"] = Json::array({std::move(part)});
  Json image_config = Json::object();
  image_config["aspectRatio"] = "1:1";
  Json generation = Json::object();
  generation["responseModalities"] = Json::array({"IMAGE"});
  generation["imageConfig"] = std::move(image_config);
  Json body = Json::object();
  body["contents"] = Json::array({std::move(content)});
  body["generationConfig"] = std::move(generation);
  request.body = write_json(body);
  return request;
}

std::expected<GeneratedImage, std::string> generate_image(const ImageGenConfig& config, std::string_view description,
                                                          std::chrono::milliseconds timeout) {
  if (auto safe = safe_mode_error(); !safe) return std::unexpected(std::move(safe.error()));
  if (!image_gen_configured(config)) return std::unexpected(std::string("生图未配置"));
  auto client = HttpClient::create();
  if (!client) return std::unexpected(fmt::format("HTTP 客户端创建失败: {}", client.error()));

  const bool openai = config.provider == "openai";
  // The provider "none" was stopped above; this catches other unknown names. It must come before
  // the choice below, where whatever is not "openai" is built and read as Gemini.
  if (!openai && config.provider != "gemini") return std::unexpected(fmt::format("未知生图后端: {}", config.provider));
  HttpRequest request = openai ? openai_image_request(config, description) : gemini_image_request(config, description);
  request.timeout = timeout;
  request.max_body_bytes = kMaxReplyBytes;

  return read_image_reply(std::move(*client).send(request), openai);
}

// The flag must name the back-end the request was built for: it alone picks the reader, and the
// shape of the JSON is not used to guess.
std::expected<GeneratedImage, std::string> read_image_reply(const HttpResult& result, bool openai) {
  std::string text;
  auto value = read_answer(result, text);
  if (!value) return std::unexpected(std::move(value.error()));
  return openai ? read_openai_image(*value, text) : read_gemini_image(*value, text);
}

}  // namespace mirelo
