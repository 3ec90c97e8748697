/*
 * Turns one crash report into a JSON body and posts it to the cloud service, and answers whether
 * and where a report may go. The crash reporter asks for the opt-in first, then the address and
 * the installation id, and uploads last; the upload looks at the network flag but not at the
 * opt-in, so that check is the caller's duty. The installation id is shared by the whole process
 * behind a mutex.
 */
#include "crash/report.h"

#include <chrono>
#include <mutex>

#include "app/network.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "cloud/request.h"
#include "db/install_id.h"
#include "db/meta.h"
#include "platform/http_client.h"

namespace mirelo {

namespace {

#include "crash/crash_texts.inc"

constexpr std::chrono::milliseconds kUploadTimeout{5'000};

std::mutex g_install_id_mutex;
std::optional<std::string> g_install_id;  // set once

}  // namespace

Json crash_report_json(const CrashReport& r) {
  Json out = Json::object();
  out["app_version"] = r.app_version;
  out["platform"] = r.platform;
  out["error_kind"] = r.error_kind;
  out["error_message"] = r.error_message;
  if (r.stack) out["stack"] = *r.stack;
  if (r.context) out["context"] = *r.context;
  out["install_id"] = r.install_id;
  return out;
}

bool is_crash_report_enabled(const std::filesystem::path& db) {
  // Three things must hold: the read worked, the key exists, and the trimmed text matches. So "
  // true " is on, while "True" and "1" are off.
  auto value = get_meta(db, kCrashReportEnabledKey);
  return value && *value && trim_ws(**value) == "true";
}

std::string ensure_install_id(const std::filesystem::path& db) {
  if (auto cached = cached_install_id()) return *cached;
  std::string id = read_or_make_install_id(db, "crash");
  // The lock is not held while the database is read. The value is therefore tested again here, so
  // that an id stored by another thread in the meantime is not overwritten.
  std::lock_guard lock(g_install_id_mutex);
  if (!g_install_id) g_install_id = id;
  return id;
}

std::optional<std::string> cached_install_id() {
  std::lock_guard lock(g_install_id_mutex);
  return g_install_id;
}

void forget_install_id_for_test() {
  std::lock_guard lock(g_install_id_mutex);
  g_install_id.reset();
}

std::optional<std::string> crash_report_url(const std::filesystem::path& db) {
  auto base = resolve_cloud_base_url(db);
  if (!base) return std::nullopt;
  return join_cloud_url(*base, "/crash");
}

std::string truncate_report_text(std::string_view text) {
  // The limit counts characters, not bytes. A text of exactly 4096 comes back unchanged; one of
  // 4097 loses its last character and gains the suffix, which comes on top of the limit.
  if (char_count(text) <= kReportTextLimit) return std::string(text);
  std::string out(cut_chars(text, kReportTextLimit));
  out += kTruncatedSuffix;
  return out;
}

void send_crash_report(const std::string& url, const CrashReport& report) {
  if (!network_enabled.load(std::memory_order_relaxed)) return;
  auto client = HttpClient::create();
  if (!client) {
    log_error("crash", kCrashClientFailed, client.error());
    return;
  }
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = url;
  request.headers = {cloud_secret_header(), {"content-type", "application/json"}};
  request.body = write_json(crash_report_json(report));
  request.timeout = kUploadTimeout;
  request.read_body = [](int) { return false; };  // the answer's body is never read
  auto answer = std::move(*client).send(request);
  if (!answer) {
    log_error("crash", kCrashUploadFailed, answer.error().message);
  } else if (answer->status < 200 || answer->status > 299) {
    log_error("crash", kCrashUploadStatus, answer->status_line());
  }
}

void upload_crash_report(const std::string& url, std::string_view app_version, std::string_view error_kind,
                         std::string error_message, std::optional<std::string> stack, std::optional<Json> context,
                         std::string install_id) {
  // Returns before the report is put together; send_crash_report tests the flag again because it
  // can also be called directly.
  if (!network_enabled.load(std::memory_order_relaxed)) return;
  send_crash_report(url, CrashReport{std::string(app_version), std::string(kReportPlatform), std::string(error_kind),
                                     std::move(error_message), std::move(stack), std::move(context),
                                     std::move(install_id)});
}

}  // namespace mirelo
