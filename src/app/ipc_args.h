// Argument records of IPC commands whose owning module is not built yet.  The
// dispatcher reads them exactly as the finished command will (field keys, order,
// defaults, the array form), so a call is refused or accepted the same way
// before and after its body lands.  When the owner brings its own record, its
// command switches to that type and the record here goes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo::ipc {

// How the pet is drawn.
enum class PublicRenderer { kPixel, kLive2d, kShimeji };

// Which overlay of the pet window is meant.
enum class AttachmentOverlayInput { kSettings, kBubble };

struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static constexpr auto json =
      json_record("LogicalRect", json_field("x", &LogicalRect::x), json_field("y", &LogicalRect::y),
                  json_field("width", &LogicalRect::width), json_field("height", &LogicalRect::height));
};

struct AttachmentGeometryInput {
  std::string oc_id;
  std::uint64_t generation = 0;
  PublicRenderer renderer = PublicRenderer::kPixel;
  double canvas_width = 0;
  double canvas_height = 0;
  double mount_x = 0;
  double mount_y = 0;
  LogicalRect visible_bounds;
  double user_scale = 0;
  double window_scale_factor = 0;

  static constexpr auto json =
      json_record("AttachmentGeometryInput", json_field("ocId", &AttachmentGeometryInput::oc_id),
                  json_field("generation", &AttachmentGeometryInput::generation),
                  json_field("renderer", &AttachmentGeometryInput::renderer),
                  json_field("canvasWidth", &AttachmentGeometryInput::canvas_width),
                  json_field("canvasHeight", &AttachmentGeometryInput::canvas_height),
                  json_field("mountX", &AttachmentGeometryInput::mount_x),
                  json_field("mountY", &AttachmentGeometryInput::mount_y),
                  json_field("visibleBounds", &AttachmentGeometryInput::visible_bounds),
                  json_field("userScale", &AttachmentGeometryInput::user_scale),
                  json_field("windowScaleFactor", &AttachmentGeometryInput::window_scale_factor));
};

struct FeedbackPayload {
  std::string category;
  std::string message;
  std::optional<std::string> contact;

  static constexpr auto json = json_record(
      "FeedbackPayload", json_field("category", &FeedbackPayload::category),
      json_field("message", &FeedbackPayload::message), json_field("contact", &FeedbackPayload::contact));
};

}  // namespace mirelo::ipc

namespace mirelo {

// Unit variants read from their name as a string, or from an object whose one
// key is the name (with a null value).
template <>
struct JsonCodec<ipc::PublicRenderer> {
  static constexpr std::string_view kTypeName = "PublicRenderer";
  static std::expected<ipc::PublicRenderer, std::string> decode(const Json& v);
  static Json encode(const ipc::PublicRenderer& r);
};

template <>
struct JsonCodec<ipc::AttachmentOverlayInput> {
  static constexpr std::string_view kTypeName = "AttachmentOverlayInput";
  static std::expected<ipc::AttachmentOverlayInput, std::string> decode(const Json& v);
  static Json encode(const ipc::AttachmentOverlayInput& o);
};

}  // namespace mirelo
