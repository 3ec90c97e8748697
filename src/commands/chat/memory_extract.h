// After every answered chat turn the model is asked, in the background, what
// about the user is worth remembering; the same answer may register the user's
// reply to the current onboarding question and move the relationship state.
// The caller never waits and never hears of the outcome: the database and the
// log lines are all that show it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.h"
#include "deepseek/client.h"
#include "deepseek/parsers/memory_extract_reply.h"
#include "relationship.h"

namespace mirelo {

inline constexpr std::size_t kKnownMemoriesInPrompt = 20;

// What one extraction task works from, captured when it starts.
struct MemoryExtractInput {
  std::filesystem::path db;
  std::string oc_id;
  std::string user_text;
  std::string reply_text;
  std::optional<int> onboarding_stage;  // the stage (0..2) at the start, when onboarding
  std::chrono::milliseconds chat_timeout = kChatTimeout;
};

// Reads the OC's onboarding stage here, on the caller's thread, then starts the
// extraction as a task and returns at once.
void spawn_memory_extract(Runtime& runtime, const std::filesystem::path& db, std::string_view oc_id,
                          std::string_view user_text, std::string_view reply_text);

// The task body: prompt, model call, reply check, then memories (new ones
// embedded by a further task), registration and relationship.
void run_memory_extract(Runtime& runtime, const MemoryExtractInput& input);

// Registers the answer for the captured stage through the stage's
// compare-and-set; a reply for another stage, outcome "none" or a value that
// sounds like an AI leaves the stage where it is.  Logs its outcome.
void apply_onboarding_registration(const std::filesystem::path& db, std::string_view oc_id,
                                   const RegistrationReply& registration, int captured_stage);

// update_relationship_state, logging a failure.
void store_relationship_update(const std::filesystem::path& db, std::string_view oc_id,
                               const RelationshipUpdate& update);

// White-space runs collapsed to one space, ends dropped, then cut to the stage's
// limit: 20 characters for stage 0, 100 for stage 1, 200 for any other.
std::string truncate_registration_value(std::string_view text, int stage);

}  // namespace mirelo
