/*
 * Sends a batch of texts to the cloud's embedding endpoint and returns one vector per text. Local
 * checks come first, from the batch size and the login to the switches that allow the call, so a
 * refusal there sends no embedding request. A good status passes the body to read_embed_reply,
 * which checks it without network or database access; failures come back as messages worded for
 * the user.
 */
#include "embedding/client.h"


#include <fmt/core.h>

#include "app/network.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "cloud/request.h"
#include "db/meta.h"
#include "deepseek/client.h"
#include "embedding/codec.h"
#include "platform/http_client.h"

namespace mirelo {
namespace {

// 16 vectors of 1024 numbers as text stay well below this.
constexpr std::size_t kMaxReplyBytes = 16u << 20;

struct EmbedResponse {
  std::vector<Embedding> embeddings;
  static constexpr auto json = json_record("EmbedResponse", json_field("embeddings", &EmbedResponse::embeddings));
};

std::string status_text(int status) {
  switch (status) {
    case 400:
      return "嵌入请求参数有误";
    case 401:
      return "登录已过期，请重新登录";
    case 429:
      return "请求过于频繁，请稍后再试";
    case 502:
      return "嵌入服务暂时不可用，请稍后再试";
    case 503:
      return "暂无可用的嵌入服务";
    default:
      return "嵌入服务出错";
  }
}

}  // namespace

// On by default: a missing or unreadable setting counts as enabled, and only the exact text
// "false" turns it off.
bool is_memory_embedding_enabled(const std::filesystem::path& db) {
  auto value = get_meta(db, "memory_embedding_enabled");
  return !(value && *value && **value == "false");
}

std::expected<std::vector<Embedding>, std::string> embed_texts(const std::filesystem::path& db,
                                                               const std::vector<std::string>& texts,
                                                               std::chrono::milliseconds timeout) {
  // An empty batch succeeds even when logged out or offline.
  if (texts.empty()) return std::vector<Embedding>{};
  if (texts.size() > kMaxEmbedBatch)
    return std::unexpected(
        fmt::format("单次嵌入请求最多 {} 条，实际 {} 条（调用方应分批）", kMaxEmbedBatch, texts.size()));

  // The login comes before the network flag: a logged-out user learns to log in.
  auto stored_token = get_meta(db, "cloud_token");
  if (!stored_token || !*stored_token || (*stored_token)->empty())
    return std::unexpected(std::string("请先登录后才能使用记忆检索"));
  const std::string token = std::move(**stored_token);

  if (auto safe = safe_mode_error(); !safe) return std::unexpected(std::move(safe.error()));
  if (auto ai = ensure_ai_enabled(db); !ai) return std::unexpected(std::move(ai.error()));
  if (!is_memory_embedding_enabled(db)) return std::unexpected(std::string("记忆云端向量化已关闭"));
  auto base = resolve_cloud_base_url(db);
  if (!base) return std::unexpected(std::move(base.error()));

  auto client = HttpClient::create();
  if (!client) return std::unexpected(fmt::format("HTTP 客户端创建失败: {}", client.error()));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = join_cloud_url(*base, "/embed");
  request.timeout = timeout;
  request.max_body_bytes = kMaxReplyBytes;
  // Bodies of other statuses are not asked for, so the error handling below must work from the
  // rest of the result.
  request.read_body = [](int status) { return status >= 200 && status < 300; };
  Json body = Json::object();
  body["texts"] = texts;
  request.body = write_json(body);

  auto device = attach_device_header(db);
  if (!device) return std::unexpected(std::move(device.error()));
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.headers.push_back(cloud_secret_header());
  request.headers.push_back(std::move(*device));
  request.headers.push_back({"Content-Type", "application/json"});

  auto result = std::move(*client).send(request);
  if (!result) return std::unexpected(std::string("网络请求失败，请检查网络连接后重试"));

  if (result->status < 200 || result->status >= 300) {
    // Comes before the general status text because this case also clears the stored login. It
    // passes on the token that was sent with the request, not one read afresh.
    if (is_device_mismatch(*result)) {
      clear_cloud_login_if_current(db, token);
      return std::unexpected(std::string("登录设备已变更，请重新登录"));
    }
    return std::unexpected(status_text(result->status));
  }
  if (!result->body) return std::unexpected(std::string("嵌入响应解析失败"));
  return read_embed_reply(*result->body, texts.size());
}

std::expected<std::vector<Embedding>, std::string> read_embed_reply(std::string_view body, std::size_t count) {
  auto reply = read_json<EmbedResponse>(body);
  if (!reply) return std::unexpected(std::string("嵌入响应解析失败"));
  auto& vectors = reply->embeddings;
  // The reply has no ids, so position alone ties a vector to its text; two vectors for three texts
  // could not be matched, and the batch fails.
  if (vectors.size() != count)
    return std::unexpected(fmt::format("嵌入结果条数（{}）与请求条数（{}）不符", vectors.size(), count));
  // One vector of the wrong length fails the whole batch.
  for (const auto& v : vectors)
    if (v.size() != kEmbeddingDim)
      return std::unexpected(fmt::format("嵌入向量维度不符（期望 {}，实际 {}）", kEmbeddingDim, v.size()));
  // `vectors` is a reference into `reply`, so a plain return would copy the numbers.
  return std::move(vectors);
}

}  // namespace mirelo
