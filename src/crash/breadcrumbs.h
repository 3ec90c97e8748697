// The last 16 code-path marks, attached to every back-end crash report.  Kept as
// small ids in atomics, so the fatal-signal handler can copy them without a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr std::size_t kBreadcrumbSlots = 16;

// Records `mark` when it is one of "enter:send_chat_impl", "enter:settle_queue"
// and "enter:check_offline_events_impl"; any other text is ignored.  Any thread.
void crash_breadcrumb(std::string_view mark);

// The marks now in the ring, oldest first.
std::vector<std::string> breadcrumb_marks();

// Async-signal-safe: the marks' texts, oldest first, into `out` (at most
// kBreadcrumbSlots); returns how many.
std::size_t breadcrumb_marks_raw(const char* out[kBreadcrumbSlots]);

// Tests only: empties the ring.
void clear_breadcrumbs_for_test();

}  // namespace mirelo
