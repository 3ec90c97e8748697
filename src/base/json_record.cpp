/*
 * Helpers behind the typed decoder and encoder: decode_arg finds its argument with find_member and
 * words faults through arg_error, while floats are encoded through widen_float.
 */
#include "base/json_record.h"

#include <charconv>
#include <cmath>

namespace mirelo::json_detail {

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& member : object.get_ref<const Json::object_t&>()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// Casting 0.1f directly would give 0.10000000149011612; printing and rereading gives 0.1.
double widen_float(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace mirelo::json_detail
