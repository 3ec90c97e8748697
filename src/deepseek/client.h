// The chat request client: every text generation of the system is one POST to
// the cloud service's /chat, made with the stored login, answered by a reply or
// by one of five fixed failure texts.  No retries, no streaming.
//
// call_chat_api and call_chat_api_text block for up to the time-out (65 s);
// callers run them as tasks of the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr std::chrono::milliseconds kChatTimeout{65'000};

// One message given to the model; "system", "user" or "assistant".
struct ApiMessage {
  std::string role;
  std::string content;
};

// Passed on to the service: a reply the user waits for, or any other generation.
enum class RequestKind { Chat, Life };

// "chat" or "life".
std::string_view request_kind_text(RequestKind kind);

struct ChatReply {
  std::string content;   // exactly as sent: not trimmed, possibly empty
  bool cut_off = false;  // usage reported and completion_tokens >= max_tokens
};

enum class ApiErrorKind { Other, Quota, Auth };

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Other;
  std::string message;  // the text for the user
};

// The AI switch: fails with "AI 已被关闭" only when `ai_enabled` is exactly
// "false"; a missing key, any other value and a failed read count as on.
std::expected<void, std::string> ensure_ai_enabled(const std::filesystem::path& db);

// True only for a JSON object whose `reason` is exactly the string "rate".
bool parse_rate_reason(std::string_view body);

// The body of a successful answer: its `content`, and `cut_off` when it reports
// usage with completion_tokens >= max_tokens.  Fails (with the reader's text) on
// a body that is not that record.
std::expected<ChatReply, std::string> read_chat_reply(std::string_view body, std::uint32_t max_tokens);

// The request body: {"messages":[...],"temperature":t,"max_tokens":n,"request_kind":k}.
std::string chat_request_body(const std::vector<ApiMessage>& messages, double temperature, std::uint32_t max_tokens,
                              RequestKind kind);

std::expected<ChatReply, ApiError> call_chat_api(const std::filesystem::path& db, std::vector<ApiMessage> messages,
                                                 double temperature, std::uint32_t max_tokens, RequestKind kind,
                                                 std::chrono::milliseconds timeout = kChatTimeout);

// The reply's text, or the failure's text.
std::expected<std::string, std::string> call_chat_api_text(const std::filesystem::path& db,
                                                           std::vector<ApiMessage> messages, double temperature,
                                                           std::uint32_t max_tokens, RequestKind kind,
                                                           std::chrono::milliseconds timeout = kChatTimeout);

}  // namespace mirelo
