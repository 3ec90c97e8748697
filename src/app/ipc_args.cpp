/*
 * Converts two enums to and from JSON, with one name table for each. Both decoders go through
 * decode_unit_variant, which takes a name from either accepted shape and then looks it up; both
 * encoders go through name_of, which reads the same table the other way. What encode writes for a
 * listed value, decode therefore accepts.
 */
#include "app/ipc_args.h"

#include <array>
#include <utility>

#include "base/json_read.h"

namespace mirelo {

namespace {

// The variant named by a string or by the one key of an object (unit value).
template <typename E, std::size_t N>
std::expected<E, std::string> decode_unit_variant(const Json& v, std::string_view type_name,
                                                  const std::array<std::pair<std::string_view, E>, N>& names,
                                                  std::initializer_list<std::string_view> listed) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    // The size is checked first because an empty object has no member for begin() to give.
    // {"live2d": null} then yields kLive2d just as the plain string does, while {"live2d": 1} is
    // refused for its value before the name is looked at.
    if (v.size() != 1) return std::unexpected(json_invalid_value(v, "map with a single key"));
    auto member = v.begin();
    if (!member.value().is_null()) return std::unexpected(json_invalid_type(member.value(), "unit variant"));
    name = member.key();
  } else {
    return std::unexpected(json_invalid_type(v, "enum " + std::string(type_name)));
  }
  for (const auto& [text, value] : names) {
    if (text == name) return value;
  }
  return std::unexpected(json_unknown_variant(name, listed));
}

// A new enumerator needs a row here and its name in the list that decode passes, which serves only
// the unknown-variant message.
constexpr std::array<std::pair<std::string_view, ipc::PublicRenderer>, 3> kRenderers = {{
    {"pixel", ipc::PublicRenderer::kPixel},
    {"live2d", ipc::PublicRenderer::kLive2d},
    {"shimeji", ipc::PublicRenderer::kShimeji},
}};

constexpr std::array<std::pair<std::string_view, ipc::AttachmentOverlayInput>, 2> kOverlays = {{
    {"settings", ipc::AttachmentOverlayInput::kSettings},
    {"bubble", ipc::AttachmentOverlayInput::kBubble},
}};

template <typename E, std::size_t N>
Json name_of(E value, const std::array<std::pair<std::string_view, E>, N>& names) {
  for (const auto& [text, v] : names) {
    if (v == value) return Json(std::string(text));
  }
  // Reached only by a value that has no row in the table.
  return Json(nullptr);
}

}  // namespace

std::expected<ipc::PublicRenderer, std::string> JsonCodec<ipc::PublicRenderer>::decode(const Json& v) {
  return decode_unit_variant(v, kTypeName, kRenderers, {"pixel", "live2d", "shimeji"});
}

Json JsonCodec<ipc::PublicRenderer>::encode(const ipc::PublicRenderer& r) { return name_of(r, kRenderers); }

std::expected<ipc::AttachmentOverlayInput, std::string> JsonCodec<ipc::AttachmentOverlayInput>::decode(
    const Json& v) {
  return decode_unit_variant(v, kTypeName, kOverlays, {"settings", "bubble"});
}

Json JsonCodec<ipc::AttachmentOverlayInput>::encode(const ipc::AttachmentOverlayInput& o) {
  return name_of(o, kOverlays);
}

}  // namespace mirelo
