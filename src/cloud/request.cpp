/*
 * Sends account requests to the cloud service and turns each outcome into a reply body or a
 * CloudError. A request passes the safe-mode check, resolves its base address, gathers headers and
 * is sent once; the status and one response header then decide the result. The address, token,
 * email and device id live in the app_meta table, so these functions take the database path and
 * keep no login in memory. A device mismatch also changes that stored state, because the local
 * login is blanked before the error is returned.
 */
#include "cloud/request.h"

#include <mutex>

#include <fmt/core.h>

#include "app/network.h"
#include "base/json_write.h"
#include "base/random.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/secret_meta.h"
#include "deepseek/base_url.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

constexpr std::string_view kCloudTokenKey = "cloud_token";
constexpr std::string_view kCloudEmailKey = "cloud_email";
constexpr std::string_view kCloudBaseUrlKey = "cloud_base_url";
constexpr std::string_view kDeviceIdKey = "device_id";

// Account replies are small; a larger body is a broken or hostile answer.
constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Serialises the read-create-write of the device id inside this process.
std::mutex g_device_id_mutex;

CloudError message(std::string text) { return {CloudError::Kind::Message, std::move(text)}; }

bool is_2xx(int status) { return status >= 200 && status < 300; }

// Expects a status outside 2xx. The 401 case stands for an expired login only because
// cloud_request_body tests for a device mismatch first. Statuses without a case of their own, such
// as 404 or 500, share the "service unavailable" text.
CloudError status_error(int status) {
  switch (status) {
    case 400:
      return message("请求参数有误");
    case 401:
      return {CloudError::Kind::Expired, {}};
    case 403:
      return message("账号已被封禁");
    case 409:
      return message("邮箱已被注册");
    case 413:
      return message("请求内容过大");
    case 429:
      return message("操作过于频繁，请稍后再试");
    default:
      return message("服务暂时不可用，请稍后再试");
  }
}

}  // namespace

std::string cloud_error_text(const CloudError& error) {
  // The two login kinds have fixed texts and ignore `message`; only Message returns what the error
  // carries.
  switch (error.kind) {
    case CloudError::Kind::Expired:
      return "登录已过期，请重新登录";
    case CloudError::Kind::DeviceChanged:
      return "登录设备已变更，请重新登录";
    case CloudError::Kind::Message:
      break;
  }
  return error.message;
}

std::expected<std::string, std::string> resolve_cloud_base_url(const std::filesystem::path& db) {
  std::string base = deploy::kDefaultCloudBaseUrl;
  // A failed read, a missing row and an empty value all leave the default in place, so a database
  // error is not reported here.
  if (auto stored = get_meta(db, kCloudBaseUrlKey); stored && *stored && !(*stored)->empty())
    base = std::move(**stored);
  // The built-in default goes through the same rule as a stored address.
  if (!is_allowed_base_url(base)) return std::unexpected(std::string("云端地址配置不合法"));
  return base;
}

std::expected<HttpHeader, std::string> attach_device_header(const std::filesystem::path& db) {
  // Held from the read to the write; otherwise two threads could both find no id and each send a
  // different one.
  std::lock_guard lock(g_device_id_mutex);
  auto stored = get_meta(db, kDeviceIdKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A stored value that does not parse as a UUID is treated like a missing one and gets
  // overwritten below.
  if (*stored && parse_uuid(**stored)) return HttpHeader{std::string(kDeviceHeader), std::move(**stored)};
  std::string id = new_uuid_v4();
  // Stored before it is returned: if the write fails the caller gets an error, not an id that the
  // next request would not repeat.
  if (auto w = set_meta(db, kDeviceIdKey, id); !w) return std::unexpected(std::move(w.error()));
  return HttpHeader{std::string(kDeviceHeader), std::move(id)};
}

void clear_cloud_login(const std::filesystem::path& db) {
  (void)set_meta(db, kCloudTokenKey, "");
  (void)set_meta(db, kCloudEmailKey, "");
}

bool clear_cloud_login_if_current(const std::filesystem::path& db, std::string_view token) {
  auto conn = open_db(db);
  if (!conn) return false;
  bool cleared = false;
  // Immediate mode takes the write lock before the SELECT, so no other connection can replace the
  // token between the comparison and the blanking.
  auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    auto stmt = c.prepare("SELECT value FROM app_meta WHERE key = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind(1, kCloudTokenKey); !b) return b;
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // Another login (or a logout) came in meanwhile: leave it alone.
    if (!*row || decrypt_secret(stmt->column_text(0)).plain != token) return {};
    // Lets go of the SELECT, which still stands on its row, before the same connection writes to
    // that table.
    stmt = Statement();
    // The empty value is also the stored form of an empty secret.
    for (std::string_view key : {kCloudTokenKey, kCloudEmailKey}) {
      auto put = c.prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, '')");
      if (!put) return std::unexpected(std::move(put.error()));
      if (auto b = put->bind(1, key); !b) return b;
      if (auto r = put->run(); !r) return r;
    }
    // Set only after both writes succeeded; an early return above leaves it false.
    cleared = true;
    return {};
  });
  // Both parts matter: `done` fails when the transaction does, and `cleared` stays false when the
  // token no longer matched.
  return done && cleared;
}

// Base "host//" and path "/account/me" give "host/account/me". No slash is added, so `path` must
// bring its own.
std::string join_cloud_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

HttpHeader cloud_secret_header() { return {std::string(kCloudSecretHeader), deploy::kCloudSecret}; }

bool is_device_mismatch(const HttpResponse& response) {
  if (response.status != 401) return false;
  auto value = response.header(kAuthErrorHeader);
  return value && is_visible_header_text(*value) && *value == "device_mismatch";
}

std::expected<std::string, CloudError> cloud_request_body(const std::filesystem::path& db, std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<std::string>& token,
                                                          const std::optional<Json>& body,
                                                          std::chrono::milliseconds timeout) {
  // Comes before any database read or network work, so safe mode stops the request without side
  // effects.
  if (auto safe = safe_mode_error(); !safe) return std::unexpected(message(std::move(safe.error())));
  auto base = resolve_cloud_base_url(db);
  if (!base) return std::unexpected(message(std::move(base.error())));

  HttpRequest request;
  request.url = join_cloud_url(*base, path);
  request.timeout = timeout;
  request.max_body_bytes = kMaxReplyBytes;
  // Bodies are read for 2xx answers only; failures are judged from the status and headers, never
  // from their body.
  request.read_body = [](int status) { return is_2xx(status); };

  auto client = HttpClient::create();
  if (!client) return std::unexpected(message(fmt::format("HTTP 客户端创建失败: {}", client.error())));

  if (method == "GET") {
    request.method = HttpMethod::Get;
  } else if (method == "POST") {
    request.method = HttpMethod::Post;
  } else {
    return std::unexpected(message(fmt::format("不支持的请求方法: {}", method)));
  }

  request.headers.push_back(cloud_secret_header());
  // Token and device id travel together: if the device header cannot be built, the request fails
  // instead of going out with the token alone.
  if (token) {
    request.headers.push_back({"Authorization", fmt::format("Bearer {}", *token)});
    auto device = attach_device_header(db);
    if (!device) return std::unexpected(message(std::move(device.error())));
    request.headers.push_back(std::move(*device));
  }
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = write_json(*body);
  }

  auto result = std::move(*client).send(request);
  // The transport error's own text is dropped in favour of one general message.
  if (!result) return std::unexpected(message("网络请求失败，请检查网络连接后重试"));

  if (!is_2xx(result->status)) {
    // Must precede status_error, which would report the same 401 as an expired login.
    if (is_device_mismatch(*result)) {
      bool cleared = false;
      // With a token, only that login may be blanked. Without one there is nothing to compare, so
      // the stored login is blanked unconditionally and `cleared` stays false.
      if (token) {
        cleared = clear_cloud_login_if_current(db, *token);
      } else {
        clear_cloud_login(db);
      }
      return std::unexpected(CloudError{CloudError::Kind::DeviceChanged, {}, cleared});
    }
    return std::unexpected(status_error(result->status));
  }
  if (!result->body) return std::unexpected(message("响应解析失败"));
  return std::move(*result->body);
}

}  // namespace mirelo
