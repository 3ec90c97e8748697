// Strict JSON reading (RFC 8259, UTF-8).
//
// Two routes share one decoder (json_record.h):
//   - from text (stored JSON, files, model replies): the text is parsed here, with
//     positions, and every error ends in " at line L column C" (line from 1, column =
//     bytes since the line start, so a fault at the very start is column 0);
//   - from an already parsed `Json` value (IPC arguments): no position suffix.
//
// Messages follow one conventional pattern: "EOF while parsing a value",
// "expected `,` or `]`", "trailing characters", "invalid type: integer `5`, expected
// a string", "invalid value: integer `300`, expected u8", "invalid length 1, expected
// struct X with 2 elements", "missing field `x`", "duplicate field `x`".
//
// The whole text is checked for syntax before anything is decoded, so a syntax fault
// anywhere wins over a type fault earlier in the text.  Nesting deeper than 127
// arrays/objects is refused ("recursion limit exceeded"), which bounds recursion in
// everything that walks a value parsed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace mirelo {

// Parses a whole text into a free-form value.  A key given twice in one object keeps
// its first position and its last value, as ordinary JSON readers do; only records
// (json_record.h) refuse a repeated field, because there the two values compete for
// one field.  Numbers: integers stay integers (unsigned when positive, signed when
// negative); a fraction or exponent, "-0", or an integer beyond 64 bits gives a
// double; a double beyond the finite range is refused ("number out of range").
std::expected<Json, std::string> parse_json(std::string_view text);

// Message helpers for hand-written readers (JsonCodec, json_record.h), worded like
// the decoder's own: "invalid type: string \"x\", expected enum Mode",
// "invalid value: integer `7`, expected a slot from 0 to 5",
// "unknown variant `x`, expected one of `a`, `b`, `c`".
std::string json_invalid_type(const Json& got, std::string_view expected);
std::string json_invalid_value(const Json& got, std::string_view expected);
std::string json_unknown_variant(std::string_view got, std::initializer_list<std::string_view> variants);

namespace json_detail {

enum class Kind : std::uint8_t { null, boolean, uint, sint, real, string, array, object };

// One value of a parsed text.  Nodes are stored in pre-order: a container's first
// child follows it, and `next` is the index after its whole subtree.
struct TextNode {
  Kind kind = Kind::null;
  bool boolean = false;
  union {
    std::uint64_t uint = 0;
    std::int64_t sint;
    double real;
  };
  std::string string;          // string value
  std::string key;             // member key when the parent is an object
  std::size_t start = 0;       // offset of the value's first byte
  std::size_t end = 0;         // offset after the value's last byte
  std::size_t key_end = 0;     // member: offset after the key and the blanks behind it
  std::size_t next = 0;        // index of the node after this subtree
  std::size_t count = 0;       // elements / members of a container
};

struct TextDoc {
  std::string_view text;       // must outlive the document
  std::vector<TextNode> nodes; // nodes[0] is the root
};

std::expected<TextDoc, std::string> parse_text(std::string_view text);

// A value under decoding: a node of a parsed text or a `Json`.
class Cursor {
 public:
  explicit Cursor(const Json& value) : value_(&value) {}
  Cursor(const TextDoc& doc, std::size_t node) : doc_(&doc), node_(node) {}

  Kind kind() const;
  bool from_text() const { return doc_ != nullptr; }
  bool boolean() const;
  std::uint64_t uint() const;  // Kind::uint
  std::int64_t sint() const;   // Kind::sint (always negative)
  double real() const;         // Kind::real
  const std::string& string() const;
  std::size_t size() const;    // elements / members
  Json to_json() const;

  // `msg` with the position a fault of this value is reported at (text route):
  // at_value: after a scalar, at the opening bracket of an array or object;
  // at_end: after the closing bracket; at_key: after this member's key.
  std::string at_value(std::string msg) const;
  std::string at_end(std::string msg) const;
  std::string at_key(std::string msg) const;

 private:
  friend class Children;
  friend std::string too_many_elements(const Cursor& array, const class Children& extra);
  const TextNode& node() const { return doc_->nodes[node_]; }
  std::string with_position(std::string msg, std::size_t offset) const;

  const TextDoc* doc_ = nullptr;
  std::size_t node_ = 0;
  const Json* value_ = nullptr;
};

// Walks the elements of an array or the members of an object, in order.
class Children {
 public:
  explicit Children(const Cursor& parent);
  bool next();
  const Cursor& value() const { return current_; }
  std::string_view key() const;
  std::size_t index() const { return index_ - 1; }

 private:
  Cursor parent_;
  Cursor current_;
  std::size_t index_ = 0;
  Json::object_t::const_iterator member_;
};

std::string invalid_type(const Cursor& c, std::string_view expected);
std::string invalid_value(const Cursor& c, std::string_view expected);
// An array whose first unused element is `extra`: the text route reports it as
// trailing characters, the value route as an invalid length.
std::string too_many_elements(const Cursor& array, const Children& extra);

}  // namespace json_detail
}  // namespace mirelo
