// Crash reports to the cloud service's /crash endpoint: the opt-in, the
// installation id, the report record and its upload.  Back-end panics
// (crash/reporter.h) and the front-end's own errors (commands/telemetry) use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

inline constexpr std::string_view kCrashReportEnabledKey = "crash_report_enabled";
// What this build runs on, in every report.
inline constexpr std::string_view kReportPlatform = "linux-x86_64";
// The kind of every back-end report.
inline constexpr std::string_view kBackendPanicKind = "backend_panic";
inline constexpr std::size_t kReportTextLimit = 4096;

struct CrashReport {
  std::string app_version;
  std::string platform;
  std::string error_kind;
  std::string error_message;
  std::optional<std::string> stack;  // left out when none
  std::optional<Json> context;       // left out when none
  std::string install_id;
};

// The request body, members in wire order.
Json crash_report_json(const CrashReport& report);

// On only when the stored value, trimmed of white space, is exactly "true".
// An absent key or a failed read means off.  Never fails.
bool is_crash_report_enabled(const std::filesystem::path& db);

// The installation id, made and stored when there is none.  The first id this
// returns in the process is kept and returned from then on without reading the
// database.  Never fails.
std::string ensure_install_id(const std::filesystem::path& db);
// The kept id, if ensure_install_id has run.
std::optional<std::string> cached_install_id();
// Tests only: empties the kept id.
void forget_install_id_for_test();

// The base address without its trailing "/"s, then "/crash"; none when the base
// address cannot be resolved.
std::optional<std::string> crash_report_url(const std::filesystem::path& db);

// At most 4096 characters; a longer text becomes its first 4096 and "…[截断]".
std::string truncate_report_text(std::string_view text);

// Posts one report (5 s for the whole request) and waits.  Nothing is sent while
// the network flag is off.  A failure is one "[crash]" line; nothing is retried.
void send_crash_report(const std::string& url, const CrashReport& report);

// The report of a back-end panic: version, platform and kind filled in.
void upload_crash_report(const std::string& url, std::string_view app_version, std::string_view error_kind,
                         std::string error_message, std::optional<std::string> stack, std::optional<Json> context,
                         std::string install_id);

}  // namespace mirelo
