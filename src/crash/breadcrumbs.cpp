#include "crash/breadcrumbs.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace mirelo {

namespace {

// Id 0 is an empty slot; the others index kMarks + 1.
constexpr std::array<const char*, 3> kMarks = {"enter:send_chat_impl", "enter:settle_queue",
                                               "enter:check_offline_events_impl"};

std::array<std::atomic<std::uint8_t>, kBreadcrumbSlots> g_slots{};
// Marks ever recorded; mark n sits in slot n % 16.
std::atomic<std::uint64_t> g_count{0};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

void crash_breadcrumb(std::string_view mark) {
  for (std::size_t i = 0; i < kMarks.size(); ++i) {
    if (mark != kMarks[i]) continue;
    std::uint64_t n = g_count.fetch_add(1, std::memory_order_acq_rel);
    g_slots[n % kBreadcrumbSlots].store(static_cast<std::uint8_t>(i + 1), std::memory_order_release);
    return;
  }
}

std::size_t breadcrumb_marks_raw(const char* out[kBreadcrumbSlots]) {
  std::uint64_t end = g_count.load(std::memory_order_acquire);
  std::uint64_t begin = end > kBreadcrumbSlots ? end - kBreadcrumbSlots : 0;
  std::size_t n = 0;
  for (std::uint64_t i = begin; i < end; ++i) {
    std::uint8_t id = g_slots[i % kBreadcrumbSlots].load(std::memory_order_acquire);
    // A slot claimed by a writer that has not stored yet is left out.
    if (id == 0 || id > kMarks.size()) continue;
    out[n++] = kMarks[id - 1];
  }
  return n;
}

std::vector<std::string> breadcrumb_marks() {
  const char* raw[kBreadcrumbSlots];
  std::size_t n = breadcrumb_marks_raw(raw);
  return std::vector<std::string>(raw, raw + n);
}

void clear_breadcrumbs_for_test() {
  for (auto& slot : g_slots) slot.store(0);
  g_count.store(0);
}

}  // namespace mirelo
