// Collects the log lines written while it lives, so a test can assert on them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace mirelo::test {

// Registers a static function as the log sink with this object's address as context, through which
// record finds the object again. That address must stay valid, hence no copies. Keep one capture
// alive at a time: the destructor sets a null sink and does not bring back an earlier one.
class LogCapture {
 public:
  struct Line {
    bool is_error;
    std::string text;
  };

  LogCapture() { set_log_sink(&LogCapture::record, this); }
  ~LogCapture() { set_log_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    // Matches a whole line, not a part of one.
    for (const auto& l : lines_)
      if (l.text == text) return true;
    return false;
  }

 private:
  static void record(void* ctx, bool is_error, std::string_view line) {
    auto* self = static_cast<LogCapture*>(ctx);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back({is_error, std::string(line)});
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace mirelo::test
