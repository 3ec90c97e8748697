// Plain log lines: progress to stdout, failures to stderr.  Each line starts with
// its bracketed area tag, e.g. log_info("migrate", "v2: ... ✓") → "[migrate] v2: ... ✓".
// There is no log file.
#pragma once

#include <fmt/core.h>

#include <string_view>

namespace mirelo {

void log_line(bool is_error, std::string_view tag, std::string_view text);

template <typename... Args>
void log_info(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_line(false, tag, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void log_error(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_line(true, tag, fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture lines instead of printing them.  The capture sees every line
// written while it is installed (from any thread).
using LogSink = void (*)(void* ctx, bool is_error, std::string_view line);
void set_log_sink(LogSink sink, void* ctx);

}  // namespace mirelo
