/*
 * Turns a Json value into text by one recursive walk that appends to a single output string. The
 * four public writers differ only in the Style they pass, which decides indentation and member
 * order. Strings and member names go through one escaping routine, and finite doubles through
 * format_json_double, which can also be called alone. No state is kept between calls.
 */
#include "base/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/json_text.h"

namespace mirelo {

std::string format_json_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits from the standard library, in scientific form
  // ("-1.2345e+02"), then laid out the same way for every caller.
  char buf[64];
  // 64 bytes are ample: the shortest scientific form of a double has at most 17 digits, plus a
  // sign, a point and an exponent such as "e-308".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi accepts the '+' in an exponent such as "+02", which std::from_chars would reject.
  int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  if (digits == "0") return out + "0.0";

  // value = 0.d1d2...dn × 10^kk; k is the exponent of the last digit.
  int n = static_cast<int>(digits.size());
  // For 123.45 the digits are 12345 and exp10 is 2, so n = 5, kk = 3 and k = -2: three digits go
  // before the point. For 1e15, kk = 16 and k = 15, so fifteen zeros and ".0" follow the single
  // digit.
  int kk = exp10 + 1;
  int k = kk - n;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.0001 has kk = -3, so three zeros go between the point and the digit 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // kk - 1 is exp10 again, now printed without a plus sign or zero padding.
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::uint32_t cp;
      std::size_t len = json_detail::decode_utf8(s, i, cp);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Only one byte is skipped, so a valid character right after a bad byte is kept. The
        // cut-short sequence E2 82 therefore gives two replacement characters.
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

enum class Style { compact, pretty, sorted, pretty_sorted };

bool indents(Style s) { return s == Style::pretty || s == Style::pretty_sorted; }
bool sorts(Style s) { return s == Style::sorted || s == Style::pretty_sorted; }

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_value(std::string& out, const Json& v, Style style, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += fmt::format("{}", v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case so that values above the int64_t maximum, such as
      // 18446744073709551615, keep their digits.
      out += fmt::format("{}", v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // JSON has no literal for NaN or infinity, so the text format_json_double gives for them
      // must not reach the output.
      out += std::isfinite(d) ? format_json_double(d) : "null";
      return;
    }
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indents(style)) newline(out, depth + 1);
        write_value(out, e, style, depth + 1);
      }
      // For an empty array first is still true, so the bracket closes at once; otherwise it goes
      // on its own line at the parent's indentation.
      if (!first && indents(style)) newline(out, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& obj = v.get_ref<const Json::object_t&>();
      // Sorting pointers leaves the const value in its insertion order and copies no keys or
      // values.
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(obj.size());
      for (const auto& m : obj) members.push_back(&m);
      if (sorts(style)) {
        // std::string compares as unsigned bytes, which is the order we promise.
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->first < b->first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* m : members) {
        if (!first) out.push_back(',');
        first = false;
        if (indents(style)) newline(out, depth + 1);
        write_string(out, m->first);
        out += indents(style) ? ": " : ":";
        write_value(out, m->second, style, depth + 1);
      }
      if (!first && indents(style)) newline(out, depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      // Neither is ever produced by our readers or record encoders.
      out += "null";
      return;
  }
}

std::string write_with(const Json& v, Style style) {
  std::string out;
  write_value(out, v, style, 0);
  return out;
}

}  // namespace

std::string write_json(const Json& value) { return write_with(value, Style::compact); }
std::string write_json_pretty(const Json& value) { return write_with(value, Style::pretty); }
std::string write_json_sorted(const Json& value) { return write_with(value, Style::sorted); }
std::string write_json_pretty_sorted(const Json& value) { return write_with(value, Style::pretty_sorted); }

}  // namespace mirelo
