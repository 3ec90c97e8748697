/*
 * Builds each line before taking the lock, then passes it to the installed sink or writes it to
 * stdout or stderr under one mutex.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace mirelo {
namespace {

std::mutex g_mutex;
LogSink g_sink = nullptr;
void* g_ctx = nullptr;

}  // namespace

void log_line(bool is_error, std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 3);
  if (!tag.empty()) {
    line += '[';
    line += tag;
    line += "] ";
  }
  line += text;
  // Held while the sink runs too, so a sink must not log or call set_log_sink.
  std::lock_guard lock(g_mutex);
  if (g_sink != nullptr) {
    g_sink(g_ctx, is_error, line);
    return;
  }
  std::FILE* out = is_error ? stderr : stdout;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void set_log_sink(LogSink sink, void* ctx) {
  std::lock_guard lock(g_mutex);
  g_sink = sink;
  g_ctx = ctx;
}

}  // namespace mirelo
