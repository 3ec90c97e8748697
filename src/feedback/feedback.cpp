/*
 * Validates a feedback form, builds a JSON upload from it and posts it to the cloud service. The
 * local checks all come before the install id, the client and the request, so refused input causes
 * no network traffic. Each failure is turned into a text at the point where it occurs, and the
 * first one ends the call. Success carries no value, since the service's answer is not read on
 * 2xx.
 */
#include "feedback/feedback.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "app/network.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "base/text.h"
#include "cloud/request.h"
#include "crash/report.h"
#include "db/install_id.h"
#include "deploy_values.h"
#include "platform/http_client.h"

namespace mirelo {

namespace {

#include "feedback/feedback_texts.inc"

constexpr std::array<std::string_view, 5> kCategories = {"bug", "feature", "report", "appeal", "other"};
constexpr std::size_t kMaxMessageChars = 4000;
constexpr std::size_t kMaxContactChars = 200;
constexpr std::size_t kMaxErrorBodyChars = 200;

std::string status_failure(const HttpResponse& answer) {
  // Stays for a status outside 400 to 599, such as a 302.
  std::string_view kind = kUnknownErrorClass;
  if (answer.status >= 400 && answer.status <= 499) kind = kClientErrorClass;
  if (answer.status >= 500 && answer.status <= 599) kind = kServerErrorClass;
  std::string body = answer.body.value_or("");
  // Limits how much of the service's answer lands in the user's message: a body of 500 characters
  // is shown as its first 200 and "...".
  if (char_count(body) > kMaxErrorBodyChars) body = std::string(cut_chars(body, kMaxErrorBodyChars)) + "...";
  return fmt::format(kStatusFailure, kind, answer.status, body);
}

}  // namespace

std::expected<void, std::string> submit_feedback(const std::filesystem::path& db, const ipc::FeedbackPayload& payload) {
  return submit_feedback_within(db, payload, kFeedbackTimeout);
}

std::expected<void, std::string> submit_feedback_within(const std::filesystem::path& db,
                                                        const ipc::FeedbackPayload& payload,
                                                        std::chrono::milliseconds timeout) {
  if (auto off = safe_mode_error(); !off) return off;

  // Trimmed values are views into the payload, which must stay alive until the upload object is
  // built.
  std::string_view category = trim_ws(payload.category);
  if (std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end()) {
    return std::unexpected(fmt::format(kInvalidCategory, category));
  }
  std::string_view message = trim_ws(payload.message);
  if (message.empty()) return std::unexpected(std::string(kEmptyMessage));
  // Measured after trimming, in characters rather than bytes; exactly 4000 still passes.
  if (char_count(message) > kMaxMessageChars) return std::unexpected(fmt::format(kMessageTooLong, kMaxMessageChars));
  std::optional<std::string_view> contact;
  if (payload.contact) {
    std::string_view trimmed = trim_ws(*payload.contact);
    // A contact of nothing but white space counts as not given, so the key is left out of the
    // upload instead of being sent empty.
    if (!trimmed.empty()) contact = trimmed;
  }
  if (contact && char_count(*contact) > kMaxContactChars) {
    return std::unexpected(fmt::format(kContactTooLong, kMaxContactChars));
  }

  Json upload = Json::object();
  upload["app_version"] = deploy::kAppVersion;
  upload["platform"] = kReportPlatform;
  upload["category"] = category;
  upload["message"] = message;
  if (contact) upload["contact"] = *contact;
  // This may create the id, so it waits until the form has passed every check.
  upload["install_id"] = read_or_make_install_id(db, "feedback");

  auto client = HttpClient::create();
  if (!client) return std::unexpected(fmt::format(kClientFailed, client.error()));
  auto base = resolve_cloud_base_url(db);
  if (!base) return std::unexpected(std::move(base.error()));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = join_cloud_url(*base, "/feedback");
  request.headers = {cloud_secret_header(), {"content-type", "application/json"}};
  request.body = write_json(upload);
  request.timeout = timeout;
  // Asks for the body only outside 2xx, where status_failure quotes it.
  request.read_body = [](int status) { return status < 200 || status > 299; };
  // send is called on an rvalue, so the client serves this one request and is not used again.
  auto answer = std::move(*client).send(request);
  if (!answer) {
    // Reached only when no HTTP answer came back; an answer with an error status is handled below.
    switch (answer.error().kind) {
      case HttpFailure::Kind::Timeout:
        return std::unexpected(std::string(kSubmitTimeout));
      case HttpFailure::Kind::Connect:
        return std::unexpected(std::string(kUnreachable));
      case HttpFailure::Kind::Other:
        return std::unexpected(fmt::format(kSubmitFailed, answer.error().message));
    }
  }
  if (answer->status < 200 || answer->status > 299) return std::unexpected(status_failure(*answer));
  return {};
}

}  // namespace mirelo
