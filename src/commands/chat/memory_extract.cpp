/*
 * Runs the background pass that learns from a finished chat turn. The caller's thread captures the
 * texts and the onboarding stage, and the task then asks the model once and applies the parsed
 * answer in order: memories, registration, relationship. A failed model call or a rejected reply
 * ends the task with nothing stored, while a memory that fails to save is logged and the rest goes
 * on.
 */
#include "commands/chat/memory_extract.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "db/memory.h"
#include "db/oc_registry.h"
#include "db/onboarding.h"
#include "db/persona.h"
#include "deepseek/guards.h"
#include "deepseek/prompt/side_prompts.h"
#include "embedding/jobs.h"

namespace mirelo {

namespace {

#include "commands/chat/memory_extract_texts.inc"

constexpr std::string_view kMemoryTag = "memory";
constexpr std::string_view kOnboardingTag = "onboarding";

std::int32_t importance_for_store(std::int64_t importance) {
  // Any out-of-range value ends up at 1 or 10 once the store clamps it.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(importance, 1, 10));
}

}  // namespace

void spawn_memory_extract(Runtime& runtime, const std::filesystem::path& db, std::string_view oc_id,
                          std::string_view user_text, std::string_view reply_text) {
  // The views are copied into strings because the task may run after the caller's buffers are
  // gone. The stage is read now, so that the answer is later matched to the question that was open
  // at this turn.
  MemoryExtractInput input{db, std::string(oc_id), std::string(user_text), std::string(reply_text),
                           get_onboarding_stage(db, oc_id)};
  // The runtime is captured by reference and must outlive the task.
  runtime.spawn([&runtime, input = std::move(input)] { run_memory_extract(runtime, input); });
}

void run_memory_extract(Runtime& runtime, const MemoryExtractInput& input) {
  if (oc_gone(input.db, input.oc_id, kMemoryTag)) return;
  std::vector<std::string> known;
  // If the list cannot be read, the prompt goes out without known memories.
  if (auto memories = list_memories(input.db, input.oc_id, kKnownMemoriesInPrompt))
    for (auto& m : *memories) known.push_back(std::move(m.memory_content));

  std::optional<RegistrationCheck> check;
  // Without an onboarding stage no registration check is put in the prompt, and a registration in
  // the reply is ignored further down.
  if (input.onboarding_stage) check = RegistrationCheck{input.reply_text, *input.onboarding_stage};
  auto reply = call_chat_api_text(input.db, build_memory_extract_prompt(input.user_text, input.reply_text, known, check),
                                  0.85, 700, RequestKind::Life, input.chat_timeout);
  if (!reply) {
    log_error(kMemoryTag, kExtractFailedLine, reply.error());
    return;
  }
  auto parsed = parse_memory_extract_reply(*reply);
  if (!parsed) {
    log_error(kMemoryTag, kRejectedLine, parsed.error());
    return;
  }
  log_info(kMemoryTag, kParsedLine, parsed->memories.size(), reply->size());

  std::vector<NewMemory> saved;
  for (const auto& m : parsed->memories) {
    if (m.memory.empty()) continue;
    auto id = save_memory(input.db, input.oc_id, m.memory, m.tags, importance_for_store(m.importance));
    // A deleted OC ends the whole task, registration and relationship included; any other save
    // error costs just this memory.
    if (ends_for_gone_oc(id, kMemoryTag, input.oc_id)) return;
    if (!id) {
      log_error(kMemoryTag, kSaveFailedLine, id.error());
      continue;
    }
    // A save may succeed without returning an id; such a memory is left out of the embedding list.
    if (*id) saved.push_back({**id, m.memory});
  }
  if (!saved.empty()) embed_new_memories(runtime, input.db, input.oc_id, std::move(saved));

  if (parsed->registration && input.onboarding_stage)
    apply_onboarding_registration(input.db, input.oc_id, *parsed->registration, *input.onboarding_stage);
  if (parsed->relationship) store_relationship_update(input.db, input.oc_id, *parsed->relationship);
}

void apply_onboarding_registration(const std::filesystem::path& db, std::string_view oc_id,
                                   const RegistrationReply& registration, int captured_stage) {
  // The model names the stage it judged. If it says 0 while stage 1 was captured, its value would
  // answer the wrong question, so it is dropped.
  if (registration.expected_stage != captured_stage) {
    log_info(kOnboardingTag, kStageMismatchLine, registration.expected_stage, captured_stage, oc_id);
    return;
  }
  std::string value;
  if (registration.outcome == "answer") {
    value = truncate_registration_value(registration.value, captured_stage);
  } else if (registration.outcome == "default") {
    // Stages 0 and 1 have a default text; a later stage is registered with an empty value.
    value = captured_stage == 0 ? kDefaultUserCall : captured_stage == 1 ? kDefaultOrigin : "";
  } else {
    return;
  }
  if (contains_ai_phrase(value)) {
    log_info(kOnboardingTag, kAiPhraseValueLine, oc_id);
    return;
  }
  // The captured stage is the expected value of the compare-and-set. If two tasks both captured
  // stage 0 and one has already moved it, the other gets false here and overwrites nothing.
  auto moved = advance_onboarding_stage(db, oc_id, captured_stage, value);
  if (!moved) {
    log_error(kOnboardingTag, kRegisterFailedLine, moved.error());
  } else if (*moved) {
    log_info(kOnboardingTag, kRegisteredLine, captured_stage, oc_id);
  } else {
    log_info(kOnboardingTag, kCasLostLine, captured_stage, oc_id);
  }
}

void store_relationship_update(const std::filesystem::path& db, std::string_view oc_id,
                               const RelationshipUpdate& update) {
  if (auto r = update_relationship_state(db, oc_id, update); !r)
    log_error("relationship", kRelationshipFailedLine, r.error());
}

std::string truncate_registration_value(std::string_view text, int stage) {
  const std::size_t limit = stage == 0 ? 20 : stage == 1 ? 100 : 200;
  // White space is collapsed before the cut, so runs of blanks or line breaks do not use up the
  // limit.
  const std::string joined = fmt::format("{}", fmt::join(split_on(text, is_white_space), " "));
  return std::string(cut_chars(joined, limit));
}

}  // namespace mirelo
