/*
 * Reports back-end panics in two ways: at once through a panic hook, and at the next start from
 * the record a dying process left behind. Both gather the same context members, cut message and
 * stack to the report limit and end in upload_crash_report. The hook finds the database through
 * one shared atomic pointer, which installing sets and forget_crash_app clears.
 */
#include "crash/reporter.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "app/context.h"
#include "crash/breadcrumbs.h"
#include "crash/fatal.h"
#include "crash/report.h"
#include "deploy_values.h"

namespace mirelo {

namespace {

#include "crash/crash_texts.inc"

constexpr const char* kPendingCrashFile = "pending_crash.rec";

// Null means that the hook still calls its predecessor but reports nothing. Atomic because a panic
// may read it on a different thread from the one that sets it.
std::atomic<AppContext*> g_app{nullptr};

// The calling thread's frames now, one line each.
std::string capture_stack_text() {
  // Keeps the 64 innermost frames; deeper callers are cut off.
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  char** symbols = backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    // Without symbols the raw address is printed. The index is padded to two places, so frames 3
    // and 12 begin " 3: " and "12: ".
    out += fmt::format("{:>2}: {}", i, symbols != nullptr ? symbols[i] : fmt::format("{}", frames[i]));
  }
  // backtrace_symbols allocates one block for the array and its strings, so a single free releases
  // both; free accepts null.
  std::free(symbols);
  return out;
}

Json report_context(const std::vector<std::string>& breadcrumbs, std::string location, std::string thread) {
  Json context = Json::object();  // members in name order
  context["breadcrumbs"] = breadcrumbs;
  context["build_mode"] = "release";
  context["location"] = std::move(location);
  context["thread"] = std::move(thread);
  return context;
}

std::string report_install_id(const std::filesystem::path& db) {
  if (auto cached = cached_install_id()) return *cached;
  return ensure_install_id(db);
}

}  // namespace

void install_crash_reporter(AppContext& ctx, const std::filesystem::path& data_dir) {
  g_app.store(&ctx);
  set_fatal_record_path(pending_crash_path(data_dir));
  static std::once_flag once;
  // A second pass would chain the reporter to itself and send each panic twice. The record path is
  // set before this, so the handlers have it from the start.
  std::call_once(once, [] {
    PanicHook previous = current_panic_hook();
    set_panic_hook([previous](const Panic& panic) { crash_panic_hook(previous, panic); });
    install_fatal_handlers();
  });
}

void forget_crash_app(const AppContext* ctx) {
  AppContext* expected = const_cast<AppContext*>(ctx);
  // Clears the pointer only if it still names this context; if a newer one has been installed,
  // that one stays.
  g_app.compare_exchange_strong(expected, nullptr);
}

void crash_panic_hook(const PanicHook& previous, const Panic& panic) {
  if (previous) previous(panic);
  AppContext* app = g_app.load();
  if (app == nullptr) return;
  auto state = app->states.db();
  if (state == nullptr) return;
  const std::filesystem::path& db = state->path;
  if (!is_crash_report_enabled(db)) return;
  auto url = crash_report_url(db);
  if (!url) return;

  std::string message = panic.message ? *panic.message : std::string(kUnknownPanic);
  std::string location = fmt::format("{}:{}:{}", panic.location.file_name(), panic.location.line(),
                                     panic.location.column());
  // The stack and the thread name must be taken here: inside the new thread they would describe
  // that thread instead.
  std::string stack = capture_stack_text();
  Json context = report_context(breadcrumb_marks(), std::move(location), current_thread_name());
  std::string id = report_install_id(db);
  // The panicking thread never waits for the network.
  std::thread([url = std::move(*url), message = truncate_report_text(message), stack = truncate_report_text(stack),
               context = std::move(context), id = std::move(id)]() mutable {
    upload_crash_report(url, deploy::kAppVersion, kBackendPanicKind, std::move(message), std::move(stack),
                        std::move(context), std::move(id));
  }).detach();
}

std::filesystem::path pending_crash_path(const std::filesystem::path& data_dir) {
  return data_dir / kPendingCrashFile;
}

void send_pending_crash_report(const std::filesystem::path& db, const std::filesystem::path& data_dir,
                               Countdown::Ticket inputs_read) {
  // Taking the record removes the file before the opt-in is checked, so a record found while
  // reporting is off is dropped, not kept for later.
  auto record = take_fatal_record(pending_crash_path(data_dir));
  if (!record) return;
  if (!is_crash_report_enabled(db)) return;
  auto url = crash_report_url(db);
  if (!url) return;
  Json context = report_context(record->breadcrumbs, record->location, record->thread);
  std::string install_id = report_install_id(db);
  // The database is not used after this point, so whoever waits for the ticket need not wait for
  // the upload.
  inputs_read.done();
  upload_crash_report(*url, deploy::kAppVersion, kBackendPanicKind, truncate_report_text(record->message),
                      truncate_report_text(record->stack), std::move(context), std::move(install_id));
}

}  // namespace mirelo
