// The chat reply core: everything that makes an OC answer the user in the
// one-to-one chat.  It gathers what the OC should know right now (persona,
// mood, schedule, people, events, calendar, settings, the recent chat),
// builds the system prompt, recalls memories, asks the model (a second time
// when the reply is unusable, once more to finish a reply cut off mid-way),
// screens the reply and splits it into bubbles.  It stores no chat rows: the
// immediate reply path and the queue settlement store what it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async.h"
#include "db/memory.h"
#include "db/retrieval.h"
#include "deepseek/client.h"

namespace mirelo {

namespace chat_core {

// The model answered; the bubbles in order (the care marker removed).
struct Reply {
  std::vector<std::string> segments;
  std::optional<std::string> user_text;  // the newest user turn, when the history ends with one
  bool image_chat_enabled = false;
  bool crisis = false;
  bool care_tag_seen = false;
};

// The model answered twice with nothing usable: the caller stores a local reply.
struct LocalFallback {
  std::string fallback_reason;
  std::optional<std::string> user_text;
  bool image_chat_enabled = false;
  bool crisis = false;
};

enum class FailKind { Other = 0, Quota = 1, Auth = 2, Internal = 3 };

// No reply could be made: a model error (its text for the user) or an internal
// one ("请先设置 OC 角色", a database error, kOcGoneError when the OC was
// deleted while the reply was being made).  `crisis` tells the caller that
// this was a crisis turn, whose one-shot flag the core has already consumed.
struct Failed {
  FailKind kind = FailKind::Other;
  std::string message;
  bool crisis = false;
};

}  // namespace chat_core

using ChatCoreOutcome = std::variant<chat_core::Reply, chat_core::LocalFallback, chat_core::Failed>;

struct ChatCoreArgs {
  std::string oc_id;
  std::string scene_tag;
  std::optional<std::string> user_text_override;  // the queue's catch-up instruction
  int64_t new_message_count = 1;                   // user messages this reply answers
};

// Knobs that tests and the benchmark turn; the product uses the defaults.
struct ChatCoreOptions {
  std::chrono::milliseconds chat_timeout = kChatTimeout;
  RecallOptions recall;
};

// Asks the registry before each model call: once the OC is gone it asks
// nothing more and fails with kOcGoneError.
ChatCoreOutcome chat_reply_core(Runtime& runtime, const std::filesystem::path& db, const ChatCoreArgs& args,
                                const ChatCoreOptions& options = {});

// A reply the user may see: not empty once white space and "|" are trimmed
// away, no AI-disclaimer phrase, no listed term.
bool reply_passes_screen(std::string_view content);

// The bond-stage line is due when a multiple of 20 lies among the counts this
// reply answers: counter / 20 > (counter - new_messages) / 20.
bool bond_stage_line_due(std::string_view messages_sent, int64_t new_messages);

}  // namespace mirelo
