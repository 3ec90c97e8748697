// The memory extraction's reply: memories worth keeping, the answer to the
// onboarding question the prompt may have asked, and how the relationship moved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "relationship.h"

namespace mirelo {

struct ExtractedMemory {
  std::string memory;
  std::string tags;    // comma-separated keywords
  int64_t importance = 0;

  bool operator==(const ExtractedMemory&) const = default;
  static constexpr auto json =
      json_record("ExtractedMemory", json_field("memory", &ExtractedMemory::memory),
                  json_field("tags", &ExtractedMemory::tags), json_field("importance", &ExtractedMemory::importance));
};

struct RegistrationReply {
  int64_t expected_stage = 0;  // 0..2
  std::string outcome;         // "answer", "default" or "none"
  std::string value;           // as written, untrimmed; "" when missing or not text

  bool operator==(const RegistrationReply&) const = default;
};

struct MemoryExtractReply {
  std::vector<ExtractedMemory> memories;  // reply order, AI-sounding ones removed
  std::optional<RegistrationReply> registration;
  std::optional<RelationshipUpdate> relationship;
};

// A structural defect (no object, bad JSON, no memories array, an unreadable
// memory, any defect of a present registration) rejects the reply with its text;
// an AI-sounding memory is dropped; nothing in `relationship` fails the reply.
std::expected<MemoryExtractReply, std::string> parse_memory_extract_reply(std::string_view reply);

// The reply's `relationship` member (nullptr when absent).  Absent, null or
// malformed gives none; the delta is limited to 0..3; a text member that is
// blank or sounds like an AI is left out, the others are trimmed.
std::optional<RelationshipUpdate> parse_relationship_update(const Json* member);

}  // namespace mirelo
