// The one road to the cloud service for account operations, and the pieces of it
// that the chat and embedding clients share: the service address, the device
// header, the shared-secret header and the local logout after a device mismatch.
//
// Every function here blocks (database reads, one HTTP request); callers run it
// on a worker of the task runtime.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/json_value.h"
#include "platform/http_client.h"

namespace mirelo {

inline constexpr std::chrono::milliseconds kCloudRequestTimeout{20'000};

inline constexpr std::string_view kCloudSecretHeader = "x-mirelo-secret";
inline constexpr std::string_view kDeviceHeader = "x-mirelo-device";
inline constexpr std::string_view kAuthErrorHeader = "x-mirelo-auth-error";

// The failure of one cloud request.
struct CloudError {
  enum class Kind {
    Message,        // `message` is the text for the user
    Expired,        // 401 without the device-mismatch marker
    DeviceChanged,  // 401 "device_mismatch"; the local login is already cleared
  };
  Kind kind = Kind::Message;
  std::string message;
  // DeviceChanged only: the request's own token was still the stored login and
  // this request blanked it (a newer login or a logout meanwhile is left alone).
  bool login_cleared = false;
};

// The text a command returns for the failure.
std::string cloud_error_text(const CloudError& error);

// `cloud_base_url` exactly as stored, or the built-in default when it is unset,
// empty or unreadable; "云端地址配置不合法" when the chosen address fails the
// base-URL rule.
std::expected<std::string, std::string> resolve_cloud_base_url(const std::filesystem::path& db);

// The device header ("x-mirelo-device", id).  A stored id in any usual UUID form
// is used as stored; otherwise a new v4 id is stored first.  Creation is
// serialised in the process, so two first requests create one id.  The error is
// the database error's text.
std::expected<HttpHeader, std::string> attach_device_header(const std::filesystem::path& db);

// Local logout: blanks `cloud_token`, then `cloud_email`; a failed write is
// ignored.  `api_mode`, `device_id` and `birthday_md` stay.
void clear_cloud_login(const std::filesystem::path& db);

// The logout after a "device_mismatch" answer to a request that carried `token`:
// both values are blanked in one transaction, and only while `token` is still the
// stored login, so a login made while the request was under way survives.  True
// when it blanked them; false when the token had changed or the database failed.
bool clear_cloud_login_if_current(const std::filesystem::path& db, std::string_view token);

// The base address without any trailing "/", followed by `path`.
std::string join_cloud_url(std::string_view base, std::string_view path);

// The shared-secret header every cloud request starts with.
HttpHeader cloud_secret_header();

// True for a 401 answer whose first `x-mirelo-auth-error` value is exactly
// "device_mismatch" (no trimming, letter case counts).
bool is_device_mismatch(const HttpResponse& response);

// The steps of one account request up to the answer: `method` must be "GET" or
// "POST"; `path` is appended to the base address; with a token the request also
// carries `Authorization` and the device header.  Gives a 2xx answer's body
// ("响应解析失败" when it cannot be read).
std::expected<std::string, CloudError> cloud_request_body(const std::filesystem::path& db, std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<std::string>& token,
                                                          const std::optional<Json>& body,
                                                          std::chrono::milliseconds timeout = kCloudRequestTimeout);

// One account request whose 2xx body is read into T: any JSON value by default,
// or a reply record (unknown keys ignored, a missing field refused).
template <class T = Json>
std::expected<T, CloudError> cloud_request(const std::filesystem::path& db, std::string_view method,
                                           std::string_view path, const std::optional<std::string>& token,
                                           const std::optional<Json>& body,
                                           std::chrono::milliseconds timeout = kCloudRequestTimeout) {
  auto text = cloud_request_body(db, method, path, token, body, timeout);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = read_json<T>(*text);
  if (!value) return std::unexpected(CloudError{CloudError::Kind::Message, "响应解析失败"});
  return std::move(*value);
}

}  // namespace mirelo
