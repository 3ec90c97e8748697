// Checks shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_record.h"
#include "base/json_write.h"
#include "base/log.h"

namespace mirelo::fuzz {

inline void check(bool ok) {
  if (!ok) abort();
}

inline void quiet_sink(void*, bool, std::string_view) {}

// Log lines of the code under test are noise at millions of runs.
inline void quiet_log() {
  static const bool once = [] {
    set_log_sink(&quiet_sink, nullptr);
    return true;
  }();
  (void)once;
}

// A fresh folder for a target's files, in memory where the system offers it:
// the code under test syncs what it writes, which on a disk costs more than the
// rest of a run.  Under fuzz/run it lies in the run's scratch folder
// (MIRELO_FUZZ_TMP), which the script removes however the target ends (libFuzzer
// leaves by _Exit on a finding, past every destructor).
inline std::filesystem::path temp_folder(std::string_view prefix) {
  const char* scratch = std::getenv("MIRELO_FUZZ_TMP");
  std::string base = scratch != nullptr && *scratch != '\0' ? std::string(scratch) + "/"
                     : ::access("/dev/shm", W_OK) == 0   ? "/dev/shm/"
                                                          : "/tmp/";
  std::string name = base + std::string(prefix) + "-XXXXXX";
  check(::mkdtemp(name.data()) != nullptr);
  return name;
}

// Every fault of the text route names its place: "… at line L column C".
inline bool ends_with_position(std::string_view message) {
  auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  auto column = message.find(" column ", at);
  if (column == std::string_view::npos || column + 8 == message.size()) return false;
  for (char c : message.substr(column + 8))
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether some object of a well-formed text gives one key twice.  Only there
// may the text route (which sees every occurrence) and the value route (which
// sees the last) disagree.
inline bool has_repeated_key(std::string_view text) {
  auto doc = json_detail::parse_text(text);
  if (!doc) return false;
  const auto& nodes = doc->nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind != json_detail::Kind::object) continue;
    std::set<std::string> keys;
    for (std::size_t child = i + 1, n = 0; n < nodes[i].count; ++n, child = nodes[child].next)
      if (!keys.insert(nodes[child].key).second) return true;
  }
  return false;
}

// Reads `text` as a T by both routes and checks that they agree, that a text
// fault names its place, and that what is read writes and reads back the same.
// Answers the text route's result.
template <class T>
std::expected<T, std::string> check_both_routes(std::string_view text) {
  auto from_text = read_json<T>(text);
  auto value = parse_json(text);
  if (!from_text) {
    check(ends_with_position(from_text.error()));
    if (value) {
      // A key given twice is refused by the text route, possibly for the type
      // of its first occurrence, which the value route never sees.
      auto from_value = decode_json<T>(*value);
      check(!from_value || has_repeated_key(text));
    }
    return from_text;
  }
  check(value.has_value());
  Json written = to_json(*from_text);
  auto from_value = decode_json<T>(*value);
  check(from_value && to_json(*from_value) == written);
  auto again = read_json<T>(write_json(written));
  check(again && to_json(*again) == written);
  return from_text;
}

}  // namespace mirelo::fuzz
