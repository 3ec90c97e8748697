// One picture from the image service the user configured: an OpenAI-style images
// endpoint or a Gemini-style generateContent endpoint.  Each description gets one
// of five casual photo styles, chosen from its bytes, so the same description
// always gets the same look.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "imagegen/settings.h"
#include "platform/http_client.h"

namespace mirelo {

inline constexpr std::chrono::milliseconds kImageTimeout{120'000};

inline constexpr std::string_view kDefaultOpenAiImageModel = "gpt-image-2";
inline constexpr std::string_view kDefaultGeminiImageModel = "gemini-3-pro-image";

struct PhotoStyle {
  std::string_view openai_suffix;    // appended directly after the description
  std::string_view gemini_sentence;  // the description goes in place of "{p}"
};

extern const std::array<PhotoStyle, 5> kPhotoStyles;

// The sum of the description's UTF-8 bytes modulo 5.
std::size_t photo_style_index(std::string_view description);

// The template with every "{p}" replaced by the description.
std::string fill_image_template(std::string_view tmpl, std::string_view description);

// The first 120 characters of a body (all of it when shorter).
std::string body_preview(std::string_view body);

// The request for one back-end, without its time-out.  An empty base address or
// model takes the back-end's default; trailing "/" of the base are dropped.
HttpRequest openai_image_request(const ImageGenConfig& config, std::string_view description);
HttpRequest gemini_image_request(const ImageGenConfig& config, std::string_view description);

struct GeneratedImage {
  std::string bytes;      // as the service sent them, decoded from Base64
  std::string extension;  // "jpg" or "png"
};

// The picture in the service's answer (status, body, JSON, then the back-end's
// own shape), or the failure text for the log.
std::expected<GeneratedImage, std::string> read_image_reply(const HttpResult& result, bool openai);

// Blocks for up to the time-out; the failure text is for the log.
std::expected<GeneratedImage, std::string> generate_image(const ImageGenConfig& config, std::string_view description,
                                                          std::chrono::milliseconds timeout = kImageTimeout);

}  // namespace mirelo
