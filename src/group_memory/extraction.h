// After OCs spoke in a group, one background pass per OC reads the group's
// recent conversation through the model and keeps what is worth remembering:
// in a canon group as the OC's own long-term memories, otherwise in the group's
// memory table; plus, when the talk shows it, a suggestion that two OCs grow
// closer or further apart.  At most two passes per OC, group and day get
// through their model call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/json_record.h"
#include "db/groups.h"
#include "deepseek/client.h"

namespace mirelo {

struct ExtractedGroupMemory {
  std::string memory;
  std::string speaker;
  std::string tags;
  int32_t importance = 5;

  static constexpr auto json = json_record(
      "ExtractedGroupMemory", json_field("memory", &ExtractedGroupMemory::memory),
      json_field("speaker", &ExtractedGroupMemory::speaker),
      json_field_or_default("tags", &ExtractedGroupMemory::tags),
      json_field_or_default("importance", &ExtractedGroupMemory::importance));
};

struct RelationSuggestionRaw {
  std::string oc_a;  // names, as the model saw them
  std::string oc_b;
  std::string direction;
  std::string reason;

  static constexpr auto json = json_record(
      "RelationSuggestionRaw", json_field("oc_a", &RelationSuggestionRaw::oc_a),
      json_field("oc_b", &RelationSuggestionRaw::oc_b), json_field("direction", &RelationSuggestionRaw::direction),
      json_field("reason", &RelationSuggestionRaw::reason));
};

struct GroupExtractionRaw {
  std::vector<ExtractedGroupMemory> memories;
  std::optional<RelationSuggestionRaw> suggestion;

  static constexpr auto json = json_record(
      "GroupExtractionRaw", json_field_or_default("memories", &GroupExtractionRaw::memories),
      json_field_or_default("suggestion", &GroupExtractionRaw::suggestion));
};

inline constexpr int64_t kExtractionMessages = 40;
inline constexpr int64_t kExtractionsPerDay = 2;

// Starts one pass per distinct OC (first occurrence order) whose passes today
// are below two; returns at once.
void trigger_group_extraction(Runtime& runtime, const std::filesystem::path& db, const Group& group,
                              const std::vector<std::string>& oc_ids);

// One pass; every failure ends in a log line.  Blocks for the model call.
void extract_group_memories(const std::filesystem::path& db, const Group& group, std::string_view oc_id);

// The newest messages as "[M月D日 HH:MM] 【name】：content" lines ("user" for the
// user); empty when the window cannot be read.
std::string group_transcript_lines(const std::filesystem::path& db, std::string_view group_id, int64_t count);

std::vector<ApiMessage> build_group_extraction_prompt(std::string_view group_name, std::string_view transcript);

// The model's record, its memories and suggestion filtered; none when the
// reply does not read as one.
std::optional<GroupExtractionRaw> parse_group_extraction(std::string_view reply);

}  // namespace mirelo
