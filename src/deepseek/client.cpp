/*
 * Sends one chat request to the cloud service and turns the outcome into a ChatReply or an
 * ApiError whose text can be shown to the user. call_chat_api first goes through the local
 * conditions (safe mode, AI switch, stored login, base URL), so a call refused there sends no chat
 * request. It then builds headers and body, sends once and sorts the answer by status. The JSON
 * work sits in small functions of its own, and call_chat_api_text reduces the result to plain
 * strings.
 */
#include "deepseek/client.h"

#include <optional>

#include <fmt/core.h>

#include "app/network.h"
#include "base/json_read.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/random.h"
#include "cloud/request.h"
#include "db/meta.h"
#include "platform/http_client.h"

namespace mirelo {
namespace {

// The five outcome texts of a request that got as far as the network.
constexpr const char* kQuotaText = "今日额度用完了，明天再来陪她吧";
constexpr const char* kRateText = "问得有点快啦，等一下下再问吧";
constexpr const char* kExpiredText = "登录过期，请重新登录";
constexpr const char* kNetworkText = "她那边网络有点问题，待会儿再试";
constexpr const char* kBrokenText = "出了点小问题，待会儿再试试";

constexpr const char* kLoginFirstText = "请先登录再和她聊天";

// A chat reply is text; anything near this size is a broken answer.
constexpr std::size_t kMaxReplyBytes = 16u << 20;

struct CloudUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  static constexpr auto json = json_record("CloudUsage", json_field("prompt_tokens", &CloudUsage::prompt_tokens),
                                           json_field("completion_tokens", &CloudUsage::completion_tokens));
};

// usage is optional because a reply is usable without it; read_chat_reply then leaves cut_off
// false.
struct CloudChatResponse {
  std::string content;
  std::optional<CloudUsage> usage;
  static constexpr auto json = json_record("CloudChatResponse", json_field("content", &CloudChatResponse::content),
                                           json_field("usage", &CloudChatResponse::usage));
};

struct RateReasonBody {
  std::optional<std::string> reason;
  static constexpr auto json = json_record("RateReasonBody", json_field("reason", &RateReasonBody::reason));
};

ApiError fail(ApiErrorKind kind, std::string text) { return {kind, std::move(text)}; }

// Covers the statuses that can be judged without a body. 429 is settled in call_chat_api, because
// there the body decides both kind and text.
ApiError status_error(int status) {
  switch (status) {
    case 401:
      return fail(ApiErrorKind::Auth, kExpiredText);
    case 502:
      return fail(ApiErrorKind::Other, kNetworkText);
    default:
      return fail(ApiErrorKind::Other, kBrokenText);
  }
}

}  // namespace

// The word goes into the request body, so its spelling is part of the protocol with the service.
std::string_view request_kind_text(RequestKind kind) { return kind == RequestKind::Chat ? "chat" : "life"; }

std::expected<void, std::string> ensure_ai_enabled(const std::filesystem::path& db) {
  auto value = get_meta(db, "ai_enabled");
  // The order of the tests matters: the read must have succeeded and the key must exist before the
  // value may be dereferenced. Only the exact spelling switches the AI off; "False" or "0" leaves
  // it on.
  if (value && *value && **value == "false") return std::unexpected(std::string("AI 已被关闭"));
  return {};
}

bool parse_rate_reason(std::string_view body) {
  auto parsed = read_json<RateReasonBody>(body);
  // An absent reason is an empty optional, which compares unequal to "rate", so it is refused just
  // like a body that does not parse.
  if (!parsed || parsed->reason != "rate") return false;
  // The record reader also takes the array form; only an object counts here.
  auto value = parse_json(body);
  return value && value->is_object();
}

std::expected<ChatReply, std::string> read_chat_reply(std::string_view body, std::uint32_t max_tokens) {
  auto reply = read_json<CloudChatResponse>(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  bool cut_off = false;
  if (reply->usage) {
    log_error("usage", "(cloud) prompt={} completion={}", reply->usage->prompt_tokens,
              reply->usage->completion_tokens);
    // Reaching the limit counts as cut off: with max_tokens 800, a count of 800 gives true and 799
    // gives false. The limit is widened to 64 bits so that the reported count is never narrowed.
    cut_off = reply->usage->completion_tokens >= std::uint64_t{max_tokens};
  }
  return ChatReply{std::move(reply->content), cut_off};
}

std::string chat_request_body(const std::vector<ApiMessage>& messages, double temperature, std::uint32_t max_tokens,
                              RequestKind kind) {
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(Json{{"role", m.role}, {"content", m.content}});
  Json body = Json::object();
  body["messages"] = std::move(list);
  body["temperature"] = temperature;
  body["max_tokens"] = max_tokens;
  body["request_kind"] = request_kind_text(kind);
  return write_json(body);
}

std::expected<ChatReply, ApiError> call_chat_api(const std::filesystem::path& db, std::vector<ApiMessage> messages,
                                                 double temperature, std::uint32_t max_tokens, RequestKind kind,
                                                 std::chrono::milliseconds timeout) {
  // The first two conditions pass on their own texts as the message; later failures mostly use the
  // fixed texts above.
  if (auto safe = safe_mode_error(); !safe) return std::unexpected(fail(ApiErrorKind::Other, safe.error()));
  if (auto ai = ensure_ai_enabled(db); !ai) return std::unexpected(fail(ApiErrorKind::Other, ai.error()));

  auto stored_token = get_meta(db, "cloud_token");
  // A failed read, a missing key and an empty token are all treated as not being logged in.
  // Short-circuiting keeps each dereference behind the test that allows it.
  if (!stored_token || !*stored_token || (*stored_token)->empty())
    return std::unexpected(fail(ApiErrorKind::Auth, kLoginFirstText));
  // Kept for the whole call: it goes into the Authorization header and is needed again after a
  // 401, when the stored login may have changed during the wait.
  const std::string token = std::move(**stored_token);

  auto base = resolve_cloud_base_url(db);
  if (!base) return std::unexpected(fail(ApiErrorKind::Other, base.error()));

  const std::string request_id = new_uuid_v4();
  auto client = HttpClient::create();
  if (!client) return std::unexpected(fail(ApiErrorKind::Other, kBrokenText));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = join_cloud_url(*base, "/chat");
  request.timeout = timeout;
  request.max_body_bytes = kMaxReplyBytes;
  // Only a success and a 429 (whose body tells rate from quota) are read.
  request.read_body = [](int status) { return (status >= 200 && status < 300) || status == 429; };

  // Fetched before any header is added, so a failure here ends the call with nothing sent.
  auto device = attach_device_header(db);
  if (!device) return std::unexpected(fail(ApiErrorKind::Other, kBrokenText));

  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.headers.push_back(cloud_secret_header());
  request.headers.push_back(std::move(*device));
  request.headers.push_back({"x-request-id", request_id});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = chat_request_body(messages, temperature, max_tokens, kind);

  // The client is given up to this one send and must not be used afterwards. An error here means
  // no usable answer came back; HTTP error statuses arrive as a result and are sorted below.
  auto result = std::move(*client).send(request);
  if (!result) return std::unexpected(fail(ApiErrorKind::Other, kNetworkText));

  if (result->status >= 200 && result->status < 300) {
    // A success without a body is a broken answer, not an empty reply; an empty reply would be a
    // body whose content is "".
    if (!result->body) return std::unexpected(fail(ApiErrorKind::Other, kBrokenText));
    auto reply = read_chat_reply(*result->body, max_tokens);
    // The reader's own error text is dropped here, so the user sees the fixed text and no parser
    // details.
    if (!reply) return std::unexpected(fail(ApiErrorKind::Other, kBrokenText));
    return std::move(*reply);
  }
  if (result->status == 401) {
    // The user gets the same text for every 401, but only a device mismatch also clears the login,
    // and the token that was sent is passed along to identify it.
    if (is_device_mismatch(*result)) clear_cloud_login_if_current(db, token);
    return std::unexpected(status_error(401));
  }
  if (result->status == 429) {
    // Quota is the default: a missing body, one that does not parse or another reason all count as
    // quota used up. Only the quota case gets its own error kind; asking too fast is Other.
    bool rate = result->body && parse_rate_reason(*result->body);
    return std::unexpected(rate ? fail(ApiErrorKind::Other, kRateText) : fail(ApiErrorKind::Quota, kQuotaText));
  }
  // Everything else ends here, redirects included: 502 gives the network text, while 404 or 500
  // gives the general one.
  return std::unexpected(status_error(result->status));
}

std::expected<std::string, std::string> call_chat_api_text(const std::filesystem::path& db,
                                                           std::vector<ApiMessage> messages, double temperature,
                                                           std::uint32_t max_tokens, RequestKind kind,
                                                           std::chrono::milliseconds timeout) {
  auto reply = call_chat_api(db, std::move(messages), temperature, max_tokens, kind, timeout);
  // The error kind is lost at this point; a caller that must tell a spent quota or a missing login
  // from other failures needs call_chat_api.
  if (!reply) return std::unexpected(std::move(reply.error().message));
  return std::move(reply->content);
}

}  // namespace mirelo
