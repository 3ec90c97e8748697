#include "commands/telemetry/frontend_error.h"

#include "app/context.h"
#include "base/json_read.h"
#include "crash/report.h"
#include "deploy_values.h"

namespace mirelo {

void report_frontend_error(AppContext& app, const std::string& error_kind, const std::string& error_message,
                           const std::optional<std::string>& stack, const std::optional<std::string>& context) {
  auto state = app.states.db();
  if (state == nullptr || !is_crash_report_enabled(state->path)) return;
  auto url = crash_report_url(state->path);
  if (!url) return;
  // The id is made on the first report even when the network is off.
  std::string install_id = ensure_install_id(state->path);

  CrashReport report;
  report.app_version = deploy::kAppVersion;
  report.platform = kReportPlatform;
  report.error_kind = error_kind;  // as given: never trimmed or cut
  report.error_message = truncate_report_text(error_message);
  if (stack) report.stack = truncate_report_text(*stack);
  if (context) {
    // Text that is not one JSON value is dropped, not sent as text.
    if (auto value = parse_json(*context)) report.context = std::move(*value);
  }
  report.install_id = std::move(install_id);
  send_crash_report(*url, report);
}

}  // namespace mirelo
