/*
 * Parses JSON text into a flat list of nodes and lets callers walk either those nodes or a
 * finished Json value through the same cursor. Parser appends a container's node before its
 * children's, and a node's next index skips its whole subtree, so Children and build step over
 * siblings without pointers. A Cursor with a document reads nodes and can add line and column to a
 * message; one without reads a Json value and leaves the message bare. parse_json chains the two
 * halves: parse_text first, then a tree built from node 0.
 */
#include "base/json_read.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/core.h>
#include <unicode/uchar.h>

#include "base/json_text.h"
#include "base/json_write.h"

namespace mirelo {
namespace json_detail {
namespace {

// Nesting of this many arrays/objects is refused; 127 levels still read.
constexpr std::size_t kDepthLimit = 128;

std::string positioned(std::string_view text, std::string msg, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1 + static_cast<std::size_t>(
                             std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", msg, line, offset - line_start);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A string quoted for a message: control, format, separator and unassigned
// characters are shown as \u{hex}; everything else as it is.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    // A byte that does not decode is shown as U+FFFD and skipped alone, so the loop advances even
    // on malformed text.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    switch (cp) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: {
        int8_t type = u_charType(static_cast<UChar32>(cp));
        bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
                      type == U_SURROGATE || type == U_PRIVATE_USE_CHAR ||
                      type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                      type == U_PARAGRAPH_SEPARATOR ||
                      (type == U_SPACE_SEPARATOR && cp != ' ');
        if (hidden) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          append_utf8(out, cp);
        }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Recursive descent over text_, with i_ as the next unread byte. The first fault stores its
// message and offset and returns false, and the callers pass that false straight up, so nothing
// overwrites it. After a failure the node list is partly filled and must not be used.
class Parser {
 public:
  Parser(std::string_view text, std::vector<TextNode>& nodes) : text_(text), nodes_(nodes) {}

  bool parse_document() {
    if (!parse_value(0)) return false;
    skip_blanks();
    if (!at_eof()) return fail_peek("trailing characters");
    return true;
  }

  std::string error() const { return positioned(text_, msg_, at_); }

 private:
  bool at_eof() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }
  void skip_blanks() {
    while (!at_eof() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++i_;
  }
  // A fault of a byte already consumed is reported after it; a fault of the byte
  // looked at (not consumed) is reported at that byte.
  bool fail(const char* msg) {
    msg_ = msg;
    at_ = i_;
    return false;
  }
  // The offset is one past the byte looked at, so the column names that byte. At the end of the
  // text it is clamped to the text's size.
  bool fail_peek(const char* msg) {
    msg_ = msg;
    at_ = std::min(text_.size(), i_ + 1);
    return false;
  }

  // Appends the value's node before parsing its contents, which puts a parent ahead of its
  // children. For [1,[2]] the nodes are 0: outer array (next 4), 1: the 1 (next 2), 2: inner array
  // (next 4), 3: the 2 (next 4). Nodes are reached by index, not by a held reference, because
  // nested values can make the vector reallocate.
  bool parse_value(std::size_t depth) {
    skip_blanks();
    if (at_eof()) return fail_peek("EOF while parsing a value");
    std::size_t idx = nodes_.size();
    nodes_.emplace_back();
    nodes_[idx].start = i_;
    bool ok;
    switch (peek()) {
      case 'n':
        ++i_;
        ok = parse_ident("ull");
        nodes_[idx].kind = Kind::null;
        break;
      case 't':
        ++i_;
        ok = parse_ident("rue");
        nodes_[idx].kind = Kind::boolean;
        nodes_[idx].boolean = true;
        break;
      case 'f':
        ++i_;
        ok = parse_ident("alse");
        nodes_[idx].kind = Kind::boolean;
        break;
      case '-':
        ++i_;
        ok = parse_number(idx, false);
        break;
      case '"': {
        ++i_;
        std::string s;
        ok = parse_string(s);
        nodes_[idx].kind = Kind::string;
        nodes_[idx].string = std::move(s);
        break;
      }
      case '[':
        // The outermost container arrives with depth 0, so the 127th level has depth 126 and
        // passes, while the 128th has 127 and is refused. This bounds the recursion here and in
        // build.
        if (depth + 1 >= kDepthLimit) return fail_peek("recursion limit exceeded");
        ++i_;
        ok = parse_array(idx, depth + 1);
        break;
      case '{':
        if (depth + 1 >= kDepthLimit) return fail_peek("recursion limit exceeded");
        ++i_;
        ok = parse_object(idx, depth + 1);
        break;
      default:
        if (is_digit(peek())) {
          ok = parse_number(idx, true);
          break;
        }
        return fail_peek("expected value");
    }
    if (!ok) return false;
    nodes_[idx].end = i_;
    // By now the whole subtree has been appended, so the list's size is the index where a
    // following sibling will go.
    nodes_[idx].next = nodes_.size();
    return true;
  }

  // Takes the rest of a literal whose first letter is already consumed. The mismatching byte is
  // consumed too, so "nulx" is reported at column 4.
  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_eof()) return fail("EOF while parsing a value");
      if (text_[i_++] != expected) return fail("expected ident");
    }
    return true;
  }

  // When positive is false the minus has been consumed, so the token starts one byte back. The
  // grammar is checked by hand first: from_chars would take forms JSON refuses, such as "01".
  bool parse_number(std::size_t idx, bool positive) {
    std::size_t start = positive ? i_ : i_ - 1;
    if (at_eof()) return fail("EOF while parsing a value");
    char first = text_[i_++];
    if (first == '0') {
      if (!at_eof() && is_digit(peek())) return fail_peek("invalid number");
    } else if (is_digit(first)) {
      while (!at_eof() && is_digit(peek())) ++i_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (!at_eof() && peek() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = i_;
      while (!at_eof() && is_digit(peek())) ++i_;
      // A point needs at least one digit after it, so "1." and "1.e5" are refused.
      if (i_ == digits) {
        return fail_peek(at_eof() ? "EOF while parsing a value" : "invalid number");
      }
    }
    if (!at_eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_eof()) return fail("EOF while parsing a value");
      if (!is_digit(text_[i_++])) return fail("invalid number");
      while (!at_eof() && is_digit(peek())) ++i_;
    }
    std::string_view token = text_.substr(start, i_ - start);
    TextNode& node = nodes_[idx];

    if (!is_float) {
      std::string_view digits = positive ? token : token.substr(1);
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      // An integer too large for 64 bits is not an error: it falls through to to_double, so
      // 18446744073709551616 is read as a double.
      if (ec == std::errc()) {
        if (positive) {
          node.kind = Kind::uint;
          node.uint = mag;
          return true;
        }
        // Negative integers down to -2^63 stay integers; "-0" and anything lower
        // become doubles.
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
          node.kind = Kind::sint;
          // 2^63 does not fit a signed 64-bit integer, so it cannot be cast and then negated like
          // the smaller magnitudes.
          node.sint = mag == (std::uint64_t{1} << 63)
                          ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(mag);
          return true;
        }
      }
    }
    return to_double(node, token);
  }

  bool to_double(TextNode& node, std::string_view token) {
    double d = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    // from_chars reports the same error for too large and too small, so the token itself has to
    // decide: 1e400 is refused, while 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_above_one(token)) return fail("number out of range");
      d = token.front() == '-' ? -0.0 : 0.0;  // too small: rounds to zero
    }
    node.kind = Kind::real;
    node.real = d;
    return true;
  }

  // Whether a well-formed number token that does not fit a double is large (as
  // opposed to tiny): the decimal exponent of its first significant digit is >= 0.
  static bool magnitude_above_one(std::string_view token) {
    std::int64_t lead = 0;  // exponent of the first significant digit, before 'e'
    bool seen = false, after_point = false;
    std::int64_t int_digits = 0, zeros_after_point = 0;
    std::size_t k = token.front() == '-' ? 1 : 0;
    for (; k < token.size() && token[k] != 'e' && token[k] != 'E'; ++k) {
      char c = token[k];
      if (c == '.') {
        after_point = true;
        continue;
      }
      if (!seen && c == '0') {
        if (after_point) ++zeros_after_point;
        continue;
      }
      if (!seen) seen = true;
      if (!after_point) ++int_digits;
    }
    // With integer digits, 123 gives 2. Without them, 0.001 has two zeros after the point and
    // gives -3, so 0.001e400 ends at 397 and counts as large.
    lead = int_digits > 0 ? int_digits - 1 : -(zeros_after_point + 1);
    std::int64_t exp = 0;
    if (k < token.size()) {
      ++k;
      bool neg = token[k] == '-';
      if (token[k] == '+' || token[k] == '-') ++k;
      for (; k < token.size(); ++k) {
        // Clamped at each digit so that a very long exponent cannot overflow the 64-bit integer.
        exp = std::min<std::int64_t>(exp * 10 + (token[k] - '0'), 1'000'000'000);
      }
      if (neg) exp = -exp;
    }
    return lead + exp >= 0;
  }

  // Consumes four bytes even when one of them is not a hex digit, so the fault is reported after
  // the group. If fewer than four are left, it is reported at the end of the text. The subtraction
  // cannot wrap, because i_ does not pass the text's size.
  bool parse_hex4(std::uint32_t& out) {
    if (text_.size() - i_ < 4) {
      i_ = text_.size();
      return fail("EOF while parsing a string");
    }
    out = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(text_[i_ + k]);
      if (h < 0) ok = false;
      out = (out << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    return ok || fail("invalid escape");
  }

  bool parse_escape(std::string& out) {
    if (at_eof()) return fail("EOF while parsing a string");
    switch (text_[i_++]) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_eof()) return fail("EOF while parsing a string");
        if (text_[i_++] != expected) return fail("unexpected end of hex escape");
      }
      std::uint32_t low;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // After the opening quote.
  bool parse_string(std::string& out) {
    for (;;) {
      if (at_eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        // Raw bytes are copied unchecked and the decoded string is validated once at the closing
        // quote, so this fault is reported at the quote and not at the bad byte.
        if (!valid_utf8(out)) return fail("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        ++i_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        out.push_back(static_cast<char>(c));
        ++i_;
      }
    }
  }

  // After '['.
  bool parse_array(std::size_t idx, std::size_t depth) {
    nodes_[idx].kind = Kind::array;
    skip_blanks();
    if (at_eof()) return fail_peek("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      return true;
    }
    std::size_t count = 0;
    for (;;) {
      if (!parse_value(depth)) return false;
      ++count;
      skip_blanks();
      if (at_eof()) return fail_peek("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        break;
      }
      if (peek() != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_blanks();
      if (at_eof()) return fail_peek("EOF while parsing a value");
      if (peek() == ']') return fail_peek("trailing comma");
    }
    nodes_[idx].count = count;
    return true;
  }

  // After '{'.
  bool parse_object(std::size_t idx, std::size_t depth) {
    nodes_[idx].kind = Kind::object;
    skip_blanks();
    if (at_eof()) return fail_peek("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      return true;
    }
    std::size_t count = 0;
    for (;;) {
      // There is a byte to look at here, since the end of the text was ruled out before the loop
      // and again after each comma.
      if (peek() != '"') return fail_peek("key must be a string");
      ++i_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_blanks();
      // Blanks are already skipped, so this is the offset of the colon: 5 in {"a" :1}. Messages
      // about a key are placed here.
      std::size_t key_end = i_;
      if (at_eof()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      ++i_;
      // parse_value appends the value's own node first, so the present size is the index that node
      // will get. The key can be stored there only after the call, once the node exists.
      std::size_t child = nodes_.size();
      if (!parse_value(depth)) return false;
      nodes_[child].key = std::move(key);
      nodes_[child].key_end = key_end;
      ++count;
      skip_blanks();
      if (at_eof()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        break;
      }
      if (peek() != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_blanks();
      if (at_eof()) return fail_peek("EOF while parsing a value");
      if (peek() == '}') return fail_peek("trailing comma");
    }
    nodes_[idx].count = count;
    return true;
  }

  std::string_view text_;
  // Belongs to the caller, and must outlive the parser.
  std::vector<TextNode>& nodes_;
  std::size_t i_ = 0;
  // Points at string literals, so there is nothing to own or free.
  const char* msg_ = "";
  std::size_t at_ = 0;
};

// What a value is, as the "invalid type" and "invalid value" messages name it.
std::string unexpected(const Cursor& c) {
  switch (c.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return c.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::uint: return fmt::format("integer `{}`", c.uint());
    case Kind::sint: return fmt::format("integer `{}`", c.sint());
    case Kind::real: return fmt::format("floating point `{}`", format_json_double(c.real()));
    case Kind::string: return "string " + quote_for_message(c.string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

// Builds the tree below node i. The first child is i + 1 and later ones follow next. The count
// ends the loops, because behind the last child the index may belong to an unrelated node or lie
// past the list.
Json build(const TextDoc& doc, std::size_t i) {
  const TextNode& n = doc.nodes[i];
  switch (n.kind) {
    case Kind::null: return Json(nullptr);
    case Kind::boolean: return Json(n.boolean);
    case Kind::uint: return Json(n.uint);
    case Kind::sint: return Json(n.sint);
    case Kind::real: return Json(n.real);
    case Kind::string: return Json(n.string);
    case Kind::array: {
      Json out = Json::array();
      for (std::size_t c = i + 1, k = 0; k < n.count; ++k, c = doc.nodes[c].next) {
        out.push_back(build(doc, c));
      }
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      for (std::size_t c = i + 1, k = 0; k < n.count; ++k, c = doc.nodes[c].next) {
        out[doc.nodes[c].key] = build(doc, c);  // a repeated key: first place, last value
      }
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

// On failure the partly filled document is dropped and the positioned message is returned. On
// success there is at least one node, and node 0 is the root.
std::expected<TextDoc, std::string> parse_text(std::string_view text) {
  TextDoc doc;
  doc.text = text;
  Parser parser(text, doc.nodes);
  if (!parser.parse_document()) return std::unexpected(parser.error());
  return doc;
}

Kind Cursor::kind() const {
  if (doc_) return node().kind;
  switch (value_->type()) {
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_unsigned: return Kind::uint;
    case Json::value_t::number_integer:
      // A signed number that is not negative counts as uint, so a value held in memory as signed 5
      // is treated like the text 5, which the parser also stores as uint.
      return value_->get<std::int64_t>() < 0 ? Kind::sint : Kind::uint;
    case Json::value_t::number_float: return Kind::real;
    case Json::value_t::string: return Kind::string;
    case Json::value_t::array: return Kind::array;
    case Json::value_t::object: return Kind::object;
    default: return Kind::null;  // null; binary and discarded never come from a reader
  }
}

bool Cursor::boolean() const { return doc_ ? node().boolean : value_->get<bool>(); }

// Meant for cursors whose kind() is uint. A negative signed value would wrap around in the cast.
std::uint64_t Cursor::uint() const {
  if (doc_) return node().uint;
  return value_->is_number_unsigned()
             ? value_->get<std::uint64_t>()
             : static_cast<std::uint64_t>(value_->get<std::int64_t>());
}

std::int64_t Cursor::sint() const { return doc_ ? node().sint : value_->get<std::int64_t>(); }

double Cursor::real() const { return doc_ ? node().real : value_->get<double>(); }

// Refers into the document or the Json value without a copy, so the source must outlive the
// reference.
const std::string& Cursor::string() const {
  return doc_ ? node().string : value_->get_ref<const std::string&>();
}

// For an object read from text this counts repeated keys: {"a":1,"a":2} has size 2, while the Json
// built from it has one member.
std::size_t Cursor::size() const { return doc_ ? node().count : value_->size(); }

Json Cursor::to_json() const { return doc_ ? build(*doc_, node_) : *value_; }

std::string Cursor::with_position(std::string msg, std::size_t offset) const {
  return doc_ ? positioned(doc_->text, std::move(msg), offset) : msg;
}

std::string Cursor::at_value(std::string msg) const {
  if (!doc_) return msg;
  bool container = node().kind == Kind::array || node().kind == Kind::object;
  return with_position(std::move(msg), container ? node().start : node().end);
}

std::string Cursor::at_end(std::string msg) const {
  return doc_ ? with_position(std::move(msg), node().end) : msg;
}

std::string Cursor::at_key(std::string msg) const {
  return doc_ ? with_position(std::move(msg), node().key_end) : msg;
}

// current_ starts as a copy of the parent just to be initialised; it stands on a child after
// next() has returned true. member_ is set for objects held as Json and is not used otherwise.
Children::Children(const Cursor& parent) : parent_(parent), current_(parent) {
  if (!parent.doc_ && parent.value_->is_object()) {
    member_ = parent.value_->get_ref<const Json::object_t&>().begin();
  }
}

// index_ counts the children handed out so far. In a document the first child directly follows its
// parent, and later ones are found through the previous child's next, which jumps over anything
// nested in it.
bool Children::next() {
  if (index_ >= parent_.size()) return false;
  if (parent_.doc_) {
    current_.node_ = index_ == 0 ? parent_.node_ + 1 : current_.node().next;
  } else if (parent_.value_->is_array()) {
    current_.value_ = &(*parent_.value_)[index_];
  } else {
    // The first call leaves the iterator on the first member. Advancing before use, not after,
    // keeps member_ on the current child so that key() can read it.
    if (index_ > 0) ++member_;
    current_.value_ = &member_->second;
  }
  ++index_;
  return true;
}

// Valid for an object's children, after next() has returned true. The view points into the source
// and does not own the text.
std::string_view Children::key() const {
  return parent_.doc_ ? std::string_view(current_.node().key) : std::string_view(member_->first);
}

std::string invalid_type(const Cursor& c, std::string_view expected) {
  return c.at_value(fmt::format("invalid type: {}, expected {}", unexpected(c), expected));
}

std::string invalid_value(const Cursor& c, std::string_view expected) {
  return c.at_value(fmt::format("invalid value: {}, expected {}", unexpected(c), expected));
}

// extra must stand on the first unused element. If two elements were wanted from [1,2,3], the 3
// starts at offset 5 and the message says column 6. A Json value has no offsets, so its length is
// named instead.
std::string too_many_elements(const Cursor& array, const Children& extra) {
  if (array.from_text()) {
    // Reported where the first unused element begins.
    return array.with_position("trailing characters", extra.value().node().start + 1);
  }
  return fmt::format("invalid length {}, expected fewer elements in array", array.size());
}

}  // namespace json_detail

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto doc = json_detail::parse_text(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return json_detail::Cursor(*doc, 0).to_json();
}

// The cursor is made from a Json value, so the message carries no line or column.
std::string json_invalid_type(const Json& got, std::string_view expected) {
  return json_detail::invalid_type(json_detail::Cursor(got), expected);
}

std::string json_invalid_value(const Json& got, std::string_view expected) {
  return json_detail::invalid_value(json_detail::Cursor(got), expected);
}

std::string json_unknown_variant(std::string_view got,
                                 std::initializer_list<std::string_view> variants) {
  if (variants.size() == 0) return fmt::format("unknown variant `{}`, there are no variants", got);
  // Two variants read "`a` or `b`", three or more "one of `a`, `b`, `c`", and a single one stands
  // alone.
  std::string expected = variants.size() > 2 ? "one of " : "";
  std::size_t k = 0;
  for (std::string_view v : variants) {
    if (k++ > 0) expected += variants.size() == 2 ? " or " : ", ";
    expected += fmt::format("`{}`", v);
  }
  return fmt::format("unknown variant `{}`, expected {}", got, expected);
}

}  // namespace mirelo
