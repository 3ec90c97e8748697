// Typed JSON decoding and encoding, and records declared once for both.
//
// A record lists its fields in order, each with its member, its JSON key and its
// kind; the list serves the reader and the writer:
//
//   struct ExampleTurn {
//     std::string user;
//     std::string assistant;
//     static constexpr auto json = json_record("ExampleTurn",
//         json_field("user", &ExampleTurn::user),
//         json_field("assistant", &ExampleTurn::assistant));
//   };
//
// Field kinds:
//   json_field(key, &T::m)             required.  When m is std::optional<U>, an absent
//                                      key or null gives none (it still takes its slot
//                                      in the array form).
//   json_field_or_default(key, &T::m)  may be absent (or lie past the end of the array
//                                      form); m then keeps the value a fresh T{} has.
//
// A record reads from
//   - an object: keys matched exactly, unknown keys skipped; members are read in the
//     order they appear, so a value of the wrong type is reported before any missing
//     field; then the first missing required field in declaration order gives
//     "missing field `k`".  In the text route a field given twice fails with
//     "duplicate field `k`"; in the value route the parser has already kept the last.
//   - an array: the fields in declaration order.  When the array ends before a field
//     that is not json_field_or_default: "invalid length I, expected struct Name with
//     N elements" (I = that field's index, N = the field count).  Elements left over:
//     "trailing characters" at the first of them (text route) or "invalid length L,
//     expected fewer elements in array" (value route, L = the array's length).
//   - anything else: "invalid type: …, expected struct Name".
// It writes as an object with every field in declaration order (none → null).
//
// Other types and what they accept ("expected" wording in quotes):
//   std::string "a string", bool "a boolean", integers "i8".."i64"/"u8".."u64" (a
//   JSON integer in range: a float such as 1.0 is an invalid type, an integer out of
//   range an invalid value), double "f64" / float "f32" (any number),
//   std::optional<T> (null → none, else T), std::vector<T> "a sequence",
//   std::map<std::string, T> "a map" (a repeated key keeps its last value),
//   std::pair / std::tuple "a tuple of size N" (arrays of exactly N elements, length
//   faults as for records), Json (anything, unchanged), and types with a
//   JsonCodec specialisation.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_value.h"

namespace mirelo {

template <class T, class M>
struct JsonField {
  using record_type = T;
  using value_type = M;
  std::string_view key;
  M T::*member;
  bool has_default;
};

template <class T, class M>
constexpr JsonField<T, M> json_field(std::string_view key, M T::*member) {
  return {key, member, false};
}

template <class T, class M>
constexpr JsonField<T, M> json_field_or_default(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <class... Fields>
struct JsonRecord {
  using field_types = std::tuple<Fields...>;
  std::string_view name;  // as the messages name it: "struct {name}"
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr JsonRecord<Fields...> json_record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

// Types with their own JSON form (enums written as strings, lenient readers)
// specialise this next to their declaration:
//   template <> struct JsonCodec<Mode> {
//     static std::expected<Mode, std::string> decode(const Json& v);
//     static Json encode(const Mode& m);
//   };
// decode returns the fault text without a position (json_invalid_type and friends
// word it); the text route adds the value's position.
template <class T>
struct JsonCodec;

// From text: strict parse, then decode; errors end in " at line L column C".
template <class T>
std::expected<T, std::string> read_json(std::string_view text);

// From a parsed value (IPC arguments, parts of a model reply); no position.
template <class T>
std::expected<T, std::string> decode_json(const Json& value);

// To a value, records as objects in declaration order.
template <class T>
Json to_json(const T& value);

// One IPC argument, looked up by its exact key in the arguments object.  Faults:
//   "invalid args `{key}` for command `{command}`: {reader's message}", where an
//   absent key (or arguments that are not an object) reads
//   "command {command} missing required key {key}".
// For std::optional<T> an absent key and null both give none.
template <class T>
std::expected<T, std::string> decode_arg(const Json& args, std::string_view key,
                                         std::string_view command);

namespace json_detail {

template <class T>
struct Codec;  // left undefined: a type without a JSON form does not compile

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_record_decl = false;
template <class... F>
inline constexpr bool is_record_decl<JsonRecord<F...>> = true;

template <class T>
concept Custom = requires(const Json& j, const T& t) {
  { JsonCodec<T>::decode(j) } -> std::same_as<std::expected<T, std::string>>;
  { JsonCodec<T>::encode(t) } -> std::convertible_to<Json>;
};

template <class T>
concept Record = !Custom<T> && requires { T::json; } &&
                 is_record_decl<std::remove_cvref_t<decltype(T::json)>>;

template <class T>
inline constexpr bool is_record_list = false;
template <Record T>
inline constexpr bool is_record_list<std::vector<T>> = true;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

const Json* find_member(const Json& object, std::string_view key);
// The double closest to a float's shortest decimal form, so 0.1f writes as 0.1.
double widen_float(float v);
std::string arg_error(std::string_view key, std::string_view command, std::string_view reason);

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool decode(const Cursor& c, std::string& out, std::string& err) {
    if (c.kind() != Kind::string) {
      err = invalid_type(c, expected());
      return false;
    }
    out = c.string();
    return true;
  }
  static Json encode(const std::string& v) { return Json(v); }
  static Json encode(std::string&& v) { return Json(std::move(v)); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool decode(const Cursor& c, bool& out, std::string& err) {
    if (c.kind() != Kind::boolean) {
      err = invalid_type(c, expected());
      return false;
    }
    out = c.boolean();
    return true;
  }
  static Json encode(bool v) { return Json(v); }
};

template <Integer T>
struct Codec<T> {
  static std::string expected() {
    constexpr int bits = sizeof(T) * 8;
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', bits);
  }
  static bool decode(const Cursor& c, T& out, std::string& err) {
    switch (c.kind()) {
      case Kind::uint:
        if (c.uint() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(c.uint());
          return true;
        }
        break;
      case Kind::sint:
        if constexpr (std::is_signed_v<T>) {
          if (c.sint() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(c.sint());
            return true;
          }
        }
        break;
      default:
        err = invalid_type(c, expected());
        return false;
    }
    err = invalid_value(c, expected());
    return false;
  }
  static Json encode(T v) {
    if constexpr (std::is_signed_v<T>) {
      return Json(static_cast<std::int64_t>(v));
    } else {
      return Json(static_cast<std::uint64_t>(v));
    }
  }
};

// A double beyond float's range becomes an infinity of its sign (converting it
// directly would be undefined behaviour).
template <class T>
T narrow_real(double v) {
  if constexpr (std::same_as<T, float>) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  }
  return static_cast<T>(v);
}

template <class T>
  requires std::same_as<T, double> || std::same_as<T, float>
struct Codec<T> {
  static std::string expected() { return sizeof(T) == 4 ? "f32" : "f64"; }
  static bool decode(const Cursor& c, T& out, std::string& err) {
    switch (c.kind()) {
      case Kind::uint: out = static_cast<T>(c.uint()); return true;
      case Kind::sint: out = static_cast<T>(c.sint()); return true;
      case Kind::real: out = narrow_real<T>(c.real()); return true;
      default: err = invalid_type(c, expected()); return false;
    }
  }
  static Json encode(T v) {
    if constexpr (sizeof(T) == 4) {
      return Json(widen_float(v));
    } else {
      return Json(v);
    }
  }
};

template <>
struct Codec<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static bool decode(const Cursor& c, Json& out, std::string&) {
    out = c.to_json();
    return true;
  }
  static Json encode(const Json& v) { return v; }
  static Json encode(Json&& v) { return std::move(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static bool decode(const Cursor& c, std::optional<T>& out, std::string& err) {
    if (c.kind() == Kind::null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::decode(c, *out, err);
  }
  static Json encode(const std::optional<T>& v) {
    return v ? Codec<T>::encode(*v) : Json(nullptr);
  }
  static Json encode(std::optional<T>&& v) {
    return v ? Codec<T>::encode(std::move(*v)) : Json(nullptr);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static bool decode(const Cursor& c, std::vector<T>& out, std::string& err) {
    if (c.kind() != Kind::array) {
      err = invalid_type(c, expected());
      return false;
    }
    out.clear();
    out.reserve(c.size());
    Children items(c);
    while (items.next()) {
      T v{};
      if (!Codec<T>::decode(items.value(), v, err)) return false;
      out.push_back(std::move(v));
    }
    return true;
  }
  static Json encode(const std::vector<T>& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (const auto& e : v) out.push_back(Codec<T>::encode(e));
    return out;
  }
  // From a list no longer needed: its elements' strings and lists are moved.
  static Json encode(std::vector<T>&& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (auto&& e : v) out.push_back(Codec<T>::encode(std::move(e)));
    return out;
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string expected() { return "a map"; }
  static bool decode(const Cursor& c, std::map<std::string, V>& out, std::string& err) {
    if (c.kind() != Kind::object) {
      err = invalid_type(c, expected());
      return false;
    }
    out.clear();
    Children members(c);
    while (members.next()) {
      V v{};
      if (!Codec<V>::decode(members.value(), v, err)) return false;
      out.insert_or_assign(std::string(members.key()), std::move(v));
    }
    return true;
  }
  static Json encode(const std::map<std::string, V>& v) {
    Json out = Json::object();
    for (const auto& [k, e] : v) out[k] = Codec<V>::encode(e);
    return out;
  }
};

// The array forms of tuples and records: elements 0 .. N-1 in order, each read by
// read(items, std::integral_constant<std::size_t, I>{}), stopping at the first
// fault; an element left over after them is refused.
template <std::size_t N, class ReadElement>
bool decode_elements(const Cursor& c, std::string& err, ReadElement read) {
  Children items(c);
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read(items, std::integral_constant<std::size_t, I>{}) && ...);
  }(std::make_index_sequence<N>{});
  if (!ok) return false;
  if (items.next()) {
    err = too_many_elements(c, items);
    return false;
  }
  return true;
}

// std::pair and std::tuple: arrays of exactly their size.
template <class Tup>
struct TupleCodec {
  static constexpr std::size_t N = std::tuple_size_v<Tup>;
  static std::string expected() { return fmt::format("a tuple of size {}", N); }

  template <std::size_t I>
  static bool element(const Cursor& c, Children& items, Tup& out, std::string& err) {
    using E = std::tuple_element_t<I, Tup>;
    if (!items.next()) {
      err = c.at_end(fmt::format("invalid length {}, expected {}", I, expected()));
      return false;
    }
    return Codec<E>::decode(items.value(), std::get<I>(out), err);
  }

  static bool decode(const Cursor& c, Tup& out, std::string& err) {
    if (c.kind() != Kind::array) {
      err = invalid_type(c, expected());
      return false;
    }
    return decode_elements<N>(
        c, err, [&](Children& items, auto i) { return element<i>(c, items, out, err); });
  }

  static Json encode(const Tup& v) {
    Json out = Json::array();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (out.push_back(Codec<std::tuple_element_t<I, Tup>>::encode(std::get<I>(v))), ...);
    }(std::make_index_sequence<N>{});
    return out;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : TupleCodec<std::pair<A, B>> {};

template <class... Ts>
struct Codec<std::tuple<Ts...>> : TupleCodec<std::tuple<Ts...>> {};

template <class T, class Fields, std::size_t... I>
constexpr bool fields_belong_to(std::index_sequence<I...>) {
  return (std::is_base_of_v<typename std::tuple_element_t<I, Fields>::record_type, T> && ...);
}

template <Record T>
struct Codec<T> {
  using Fields = typename std::remove_cvref_t<decltype(T::json)>::field_types;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  static constexpr const auto& decl = T::json;

  template <std::size_t I>
  using FieldAt = std::tuple_element_t<I, Fields>;

  static constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(T::json.fields).key...};
  }(std::make_index_sequence<N>{});

  static constexpr bool keys_unique() {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = i + 1; j < N; ++j) {
        if (keys[i] == keys[j]) return false;
      }
    }
    return true;
  }
  static_assert(keys_unique(), "a record declares one JSON key twice");
  static_assert(fields_belong_to<T, Fields>(std::make_index_sequence<N>{}),
                "a record field names a member of another type");

  static std::string expected() { return fmt::format("struct {}", decl.name); }

  template <std::size_t I>
  static bool decode_field(const Cursor& v, T& out, std::string& err) {
    using M = typename FieldAt<I>::value_type;
    return Codec<M>::decode(v, out.*(std::get<I>(decl.fields).member), err);
  }

  static bool decode_field_at(std::size_t idx, const Cursor& v, T& out, std::string& err) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = true;
      ((idx == I && (ok = decode_field<I>(v, out, err), true)) || ...);
      return ok;
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool check_present(const Cursor& c, const std::array<bool, N>& seen, T& out,
                            std::string& err) {
    using M = typename FieldAt<I>::value_type;
    const auto& f = std::get<I>(decl.fields);
    if (seen[I] || f.has_default) return true;
    if constexpr (is_optional<M>) {
      (out.*(f.member)).reset();
      return true;
    } else {
      err = c.at_end(fmt::format("missing field `{}`", f.key));
      return false;
    }
  }

  static bool from_object(const Cursor& c, T& out, std::string& err) {
    std::array<bool, N> seen{};
    Children members(c);
    while (members.next()) {
      std::size_t idx = 0;
      while (idx < N && keys[idx] != members.key()) ++idx;
      if (idx == N) continue;
      if (seen[idx]) {
        err = members.value().at_key(fmt::format("duplicate field `{}`", keys[idx]));
        return false;
      }
      seen[idx] = true;
      if (!decode_field_at(idx, members.value(), out, err)) return false;
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (check_present<I>(c, seen, out, err) && ...);
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool array_field(const Cursor& c, Children& items, T& out, std::string& err) {
    if (!items.next()) {
      if (std::get<I>(decl.fields).has_default) return true;
      err = c.at_end(fmt::format("invalid length {}, expected struct {} with {} elements", I,
                                 decl.name, N));
      return false;
    }
    return decode_field<I>(items.value(), out, err);
  }

  static bool from_array(const Cursor& c, T& out, std::string& err) {
    return decode_elements<N>(
        c, err, [&](Children& items, auto i) { return array_field<i>(c, items, out, err); });
  }

  static bool decode(const Cursor& c, T& out, std::string& err) {
    if (c.kind() == Kind::object) return from_object(c, out, err);
    if (c.kind() == Kind::array) return from_array(c, out, err);
    err = invalid_type(c, expected());
    return false;
  }

  static Json encode(const T& v) { return encode_fields(v); }
  // From a record no longer needed: its strings and lists are moved.
  static Json encode(T&& v) { return encode_fields(std::move(v)); }

  // The keys are distinct (checked above), so the members are appended without
  // the object's search for an existing key.
  template <class V>
  static Json encode_fields(V&& v) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(N);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (members.emplace_back(std::string(std::get<I>(decl.fields).key),
                            Codec<typename FieldAt<I>::value_type>::encode(
                                std::forward<V>(v).*(std::get<I>(decl.fields).member))),
       ...);
    }(std::make_index_sequence<N>{});
    return out;
  }
};

template <Custom T>
struct Codec<T> {
  static bool decode(const Cursor& c, T& out, std::string& err) {
    auto r = JsonCodec<T>::decode(c.to_json());
    if (!r) {
      err = c.at_value(std::move(r.error()));
      return false;
    }
    out = std::move(*r);
    return true;
  }
  static Json encode(const T& v) { return JsonCodec<T>::encode(v); }
};

template <class T>
std::expected<T, std::string> decode_cursor(const Cursor& c) {
  T out{};
  std::string err;
  if (!Codec<T>::decode(c, out, err)) return std::unexpected(std::move(err));
  return out;
}

}  // namespace json_detail

template <class T>
std::expected<T, std::string> read_json(std::string_view text) {
  auto doc = json_detail::parse_text(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return json_detail::decode_cursor<T>(json_detail::Cursor(*doc, 0));
}

template <class T>
std::expected<T, std::string> decode_json(const Json& value) {
  return json_detail::decode_cursor<T>(json_detail::Cursor(value));
}

template <class T>
Json to_json(const T& value) {
  return json_detail::Codec<T>::encode(value);
}

// to_json for a record or a list of records no longer needed (an rvalue): its
// strings and lists are moved into the value rather than copied.
template <class T>
  requires(json_detail::Record<T> || json_detail::is_record_list<T>)
Json to_json_moved(T&& value) {
  return json_detail::Codec<T>::encode(std::move(value));
}

template <class T>
std::expected<T, std::string> decode_arg(const Json& args, std::string_view key,
                                         std::string_view command) {
  const Json* v = json_detail::find_member(args, key);
  if (v == nullptr) {
    if constexpr (json_detail::is_optional<T>) {
      return T{};
    } else {
      return std::unexpected(json_detail::arg_error(
          key, command, fmt::format("command {} missing required key {}", command, key)));
    }
  }
  auto r = decode_json<T>(*v);
  if (!r) return std::unexpected(json_detail::arg_error(key, command, r.error()));
  return r;
}

}  // namespace mirelo
