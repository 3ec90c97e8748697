/*
 * Runs the account commands by checking the caller and input locally, sending one request and
 * changing local state only as the outcome allows. Commands that change something refuse callers
 * other than the main window before they touch the database or the network. The stored login
 * supplies the token for logout, deletion and the birthday, while login, registration, codes and
 * password reset send none. Login fills both the stored login and the usage cache; logout and
 * deletion empty both, so the two have to change together. Service errors become user text through
 * cloud_error_text, except where Expired needs a meaning of its own.
 */
#include "commands/cloud.h"

#include <optional>

#include <fmt/core.h>

#include "app/window_guard.h"
#include "cloud/account.h"
#include "cloud/request.h"
#include "cloud/status.h"
#include "db/meta.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

// The returned std::unexpected converts to the result type of each command, whatever its value
// type.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The device id that the login and the registration send in their body.
std::expected<std::string, std::string> device_id(const std::filesystem::path& db) {
  // A failure here stops login and registration before a request is made.
  auto header = attach_device_header(db);
  if (!header) return std::unexpected(std::move(header.error()));
  return std::move(header->value);
}

}  // namespace

std::expected<Json, std::string> cloud_login(const std::filesystem::path& db, std::string_view window_label,
                                             std::string_view email, std::string_view password) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  auto device = device_id(db);
  if (!device) return fail(std::move(device.error()));
  auto body = account_body({{"email", email}, {"password", password}, {"device_id", *device}});
  auto reply = cloud_request<LoginResponse>(db, "POST", "/account/login", std::nullopt, body);
  if (!reply) {
    // No token was sent, so Expired cannot mean an old session here; it is reported as a wrong
    // email or password.
    if (reply.error().kind == CloudError::Kind::Expired) return fail("邮箱或密码不正确");
    return fail(cloud_error_text(reply.error()));
  }
  // The login is stored before the cache is set, so a failed store returns an error and leaves the
  // cached usage as it was.
  if (auto saved = save_cloud_login(db, reply->token, reply->account.email); !saved)
    return fail(std::move(saved.error()));
  set_cloud_usage_cache(reply->account.usage_today);
  CloudStatus status;
  status.logged_in = true;
  // The window gets the masked address, taken from the account in the reply rather than from the
  // typed text.
  status.email_masked = mask_email(reply->account.email);
  status.usage_today = reply->account.usage_today;
  // The birthday comes from the local database, not from the reply.
  status.birthday = read_birthday(db);
  return to_json(status);
}

std::expected<Json, std::string> cloud_register(const std::filesystem::path& db, std::string_view window_label,
                                                std::string_view email, std::string_view password,
                                                std::string_view code) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  auto device = device_id(db);
  if (!device) return fail(std::move(device.error()));
  auto body = account_body({{"email", email}, {"password", password}, {"code", code}, {"device_id", *device}});
  // Nothing from the reply is kept, so the user still has to log in afterwards.
  auto reply = cloud_request(db, "POST", "/account/register", std::nullopt, body);
  if (!reply) return fail(cloud_error_text(reply.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> cloud_reset_password(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view email,
                                                      std::string_view code, std::string_view new_password) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  // Unlike login and registration, this body carries no device id, so no device lookup can make it
  // fail.
  auto body = account_body({{"email", email}, {"code", code}, {"new_password", new_password}});
  auto reply = cloud_request(db, "POST", "/account/reset_password", std::nullopt, body);
  if (!reply) return fail(cloud_error_text(reply.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> get_cloud_status(const std::filesystem::path& db, Runtime& runtime,
                                                  EventSink& events) {
  // One read of the token serves both the immediate status and the refresh, so the two describe
  // the same login.
  auto token = read_cloud_token(db);
  CloudStatus status = build_cloud_status(db, token);
  if (token) {
    // The path and the token are copied into the task because it can run after this call has
    // returned; only `events` is held by reference.
    runtime.spawn([&events, db, token = *token] { refresh_cloud_status(events, db, token); });
  }
  return to_json(status);
}

std::expected<Json, std::string> cloud_send_code(const std::filesystem::path& db, std::string_view window_label,
                                                 std::string_view email, std::string_view purpose) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  // Any other purpose is refused here, without a request.
  if (purpose != "register" && purpose != "reset") return fail("无效的验证码用途");
  auto body = account_body({{"email", email}, {"purpose", purpose}});
  auto reply = cloud_request(db, "POST", "/account/send_code", std::nullopt, body);
  if (!reply) return fail(cloud_error_text(reply.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> cloud_logout(const std::filesystem::path& db, std::string_view window_label) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  // The service is told when it can be; the local logout happens either way.
  if (auto token = read_cloud_token(db)) (void)cloud_request(db, "POST", "/account/logout", token, std::nullopt);
  clear_cloud_login(db);
  // An empty cache keeps the former account's usage from outliving its login.
  set_cloud_usage_cache(std::nullopt);
  return Json(nullptr);
}

std::expected<Json, std::string> delete_cloud_account(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view password) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  auto token = read_cloud_token(db);
  // Without a stored login there is no token to name the account, so no request is made.
  if (!token) return fail("请先登录再注销账号");
  auto body = account_body({{"confirm", "DELETE"}, {"password", password}});
  auto reply = cloud_request(db, "POST", "/account/delete", token, body);
  if (!reply) {
    // The request carries both a token and a password, and Expired does not tell which one was
    // refused; the text therefore names both and says that the account still exists.
    if (reply.error().kind == CloudError::Kind::Expired) return fail("密码不正确或登录已过期，账号未被删除");
    return fail(cloud_error_text(reply.error()));
  }
  // Reached only after the service confirmed the deletion. On an error the local login stays, so
  // the user can try again.
  clear_cloud_login(db);
  (void)set_meta(db, "birthday_md", "");
  set_cloud_usage_cache(std::nullopt);
  return Json(nullptr);
}

std::expected<Json, std::string> update_cloud_profile(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view birthday) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  // The format is checked before the login, so a malformed date gets its own message even when
  // logged out.
  if (!is_valid_birthday_md(birthday)) return fail("生日格式不正确，应为 MM-DD");
  auto token = read_cloud_token(db);
  if (!token) return fail("请先登录再设置生日");
  auto reply = cloud_request(db, "POST", "/account/profile", token, account_body({{"birthday", birthday}}));
  if (!reply) return fail(cloud_error_text(reply.error()));
  // Written last: a birthday that the service refused does not replace the stored one.
  if (auto w = set_meta(db, "birthday_md", birthday); !w) return fail(std::move(w.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> set_api_mode(const std::filesystem::path& db, std::string_view window_label,
                                              std::string_view mode) {
  if (auto main = require_main_window(window_label); !main) return fail(std::move(main.error()));
  if (mode == "cloud") {
    if (auto w = set_meta(db, "api_mode", "cloud"); !w) return fail(std::move(w.error()));
    return Json(nullptr);
  }
  // A known mode that is refused with its own text; neither this nor an unknown mode changes the
  // stored setting.
  if (mode == "direct") return fail("正式版仅支持云端模式");
  return fail(fmt::format("无效的 api_mode: {}", mode));
}

std::expected<Json, std::string> get_cloud_endpoint_display(const std::filesystem::path& db) {
  std::string url = deploy::kDefaultCloudBaseUrl;
  // Three cases fall back to the default: the read failed, the key is absent, or the stored text
  // is empty.
  if (auto stored = get_meta(db, "cloud_base_url"); stored && *stored && !(*stored)->empty()) url = **stored;
  // Compared by text, so a stored address equal to the default also counts as default. This has to
  // happen before `url` is moved into the result.
  const bool is_default = url == deploy::kDefaultCloudBaseUrl;
  Json display = Json::object();
  display["url"] = std::move(url);
  display["is_default"] = is_default;
  return display;
}

}  // namespace mirelo
