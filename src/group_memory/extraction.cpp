/*
 * Has the model distil a group's recent chat into memories for each OC, plus at most one suggested
 * relation change between two members. trigger_group_extraction filters the OCs and spawns one
 * task each; the task builds a transcript, asks the model, counts the run, then parses and stores.
 * The day's counter in the meta table links the two halves: the task raises it and the trigger
 * reads it. As the group or the OC can vanish while the model answers, every store result is
 * tested for that, and the task stops once either is gone.
 */
#include "group_memory/extraction.h"

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "db/group_relations.h"
#include "db/memory.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"
#include "deepseek/prompt/time_phrases.h"

namespace mirelo {

namespace {

#include "db/group_relations_texts.inc"
#include "group_memory/group_memory_texts.inc"

constexpr double kExtractionTemperature = 0.3;
constexpr uint32_t kExtractionTokens = 700;

// The id of the member the model named: the first OC member, in join order,
// whose persona name is exactly the name.
std::optional<std::string> member_named(const std::filesystem::path& db, std::string_view group_id,
                                        std::string_view name) {
  auto members = list_group_oc_members(db, group_id);
  if (!members) return std::nullopt;
  for (const std::string& id : *members) {
    auto persona = load_persona(db, id);
    // A member whose persona is missing or fails to load is passed over, so the search goes on to
    // the next one.
    if (persona && *persona && (*persona)->oc_name == name) return id;
  }
  return std::nullopt;
}

}  // namespace

void trigger_group_extraction(Runtime& runtime, const std::filesystem::path& db, const Group& group,
                              const std::vector<std::string>& oc_ids) {
  const std::string date = local_date_string();
  for (size_t i = 0; i < oc_ids.size(); ++i) {
    const std::string& oc = oc_ids[i];
    // Searches only the entries before i, so a repeated OC is skipped: in [A, B, A] the last A is
    // found at position 0.
    if (std::find(oc_ids.begin(), oc_ids.begin() + static_cast<ptrdiff_t>(i), oc) !=
        oc_ids.begin() + static_cast<ptrdiff_t>(i))
      continue;
    auto count = get_meta(db, group_extract_key(group.group_id, oc, date));
    // A counter that cannot be read, is absent or is not a number counts as 0 and lets the run
    // proceed.
    if (count && *count && parse_decimal<int64_t>(**count).value_or(0) >= kExtractionsPerDay) continue;
    if (oc_gone(db, oc, "group_memory")) continue;
    // Group and id are copied into the task, because the caller's list may be gone when it runs.
    runtime.spawn([db, group, oc] { extract_group_memories(db, group, oc); });
  }
}

void extract_group_memories(const std::filesystem::path& db, const Group& group, std::string_view oc_id) {
  const std::string transcript = group_transcript_lines(db, group.group_id, kExtractionMessages);
  // Also covers a failed read of the messages, which group_transcript_lines reports as an empty
  // string; no request is made and no run counted.
  if (trim_ws(transcript).empty()) return;

  // The trigger's check may be stale by the time the task starts, so it is repeated right before
  // the chat is sent.
  if (oc_gone(db, oc_id, "group_memory")) return;
  auto reply = call_chat_api_text(db, build_group_extraction_prompt(group.name, transcript), kExtractionTemperature,
                                  kExtractionTokens, RequestKind::Life);
  if (!reply) {
    log_error("group_memory", kCallFailedLine, oc_id, group.group_id, reply.error());
    return;
  }
  // Each write checks that the group and the OC are still there: the user may
  // have dissolved the one or deleted the other while the model was answering.
  auto gone = [&](const auto& written) {
    // Takes any result type, since the stores below return different ones; true means the task has
    // to end.
    return ends_for_gone_group(written, "group_memory", group.group_id) ||
           ends_for_gone_oc(written, "group_memory", oc_id);
  };
  const std::string count_key = group_extract_key(group.group_id, oc_id, local_date_string());
  // Counted once the model has answered but before parsing: an unreadable reply uses up one of the
  // day's runs, a failed call does not.
  if (gone(write_while_group_and_oc_exist(db, group.group_id, oc_id,
                                          [&](Connection& c) { return incr_meta_counter_on_conn(c, count_key); })))
    return;

  auto parsed = parse_group_extraction(*reply);
  if (!parsed) {
    log_error("group_memory", kParseFailedLine, oc_id, group.group_id);
    return;
  }
  for (const ExtractedGroupMemory& m : parsed->memories) {
    // A canon group's memories go through save_group_memory, the others through
    // insert_group_memory. A failure other than a vanished group or OC is logged, and the next
    // memory is still tried.
    if (group.canon) {
      auto saved = save_group_memory(db, oc_id, m.memory, m.tags, m.importance, group.group_id, m.speaker);
      if (gone(saved)) return;
      if (!saved) log_error("group_memory", kCanonStoreFailedLine, saved.error());
    } else {
      auto saved = insert_group_memory(db, group.group_id, oc_id, m.memory, m.tags, m.importance, m.speaker);
      if (gone(saved)) return;
      if (!saved) log_error("group_memory", kLocalStoreFailedLine, saved.error());
    }
  }
  if (const auto& s = parsed->suggestion) {
    // The model names OCs as the transcript did; a name that is no member, or
    // both names on one member, leaves no suggestion.
    auto a = member_named(db, group.group_id, s->oc_a);
    auto b = member_named(db, group.group_id, s->oc_b);
    if (!a || !b || *a == *b) return;
    auto stored = write_while_group_and_oc_exist(db, group.group_id, oc_id, [&](Connection& c) {
      return store_relation_suggestion(c, group.group_id, *a, *b, s->direction, s->reason);
    });
    // The gone test comes first, so a vanished group or OC is not also logged as a failed store.
    if (!gone(stored) && !stored) log_error("group_memory", kSuggestionStoreFailedLine, stored.error());
  }
}

std::string group_transcript_lines(const std::filesystem::path& db, std::string_view group_id, int64_t count) {
  auto window = list_group_messages_window(db, group_id, std::nullopt, count);
  if (!window) return {};
  // Remembers each author's name, so a persona is loaded once per transcript however many messages
  // its OC wrote.
  std::map<std::string, std::string, std::less<>> names;
  std::string out;
  for (const GroupMessage& m : *window) {
    std::string name;
    if (m.author_type == kUserMember) {
      name = kUserName;
    } else if (auto it = names.find(m.author_id); it != names.end()) {
      name = it->second;
    } else {
      auto persona = load_persona(db, m.author_id);
      // Falls back to the raw id when there is no readable persona, and that id is remembered too.
      name = persona && *persona ? (*persona)->oc_name : m.author_id;
      names.emplace(m.author_id, name);
    }
    if (!out.empty()) out += '\n';
    // A timestamp that cannot be formatted only loses its prefix; the message stays.
    out += fmt::format(kTranscriptLine, format_history_time_prefix(m.timestamp).value_or(""), name, m.content);
  }
  return out;
}

// Instructions and chat stay apart: the four instruction lines form one system message, and the
// transcript is the whole user message.
std::vector<ApiMessage> build_group_extraction_prompt(std::string_view group_name, std::string_view transcript) {
  std::string system = fmt::format(kExtractLine1, group_name);
  for (std::string_view line : {kExtractLine2, kExtractLine3, kExtractLine4}) {
    system += '\n';
    system += line;
  }
  return {{"system", std::move(system)}, {"user", std::string(transcript)}};
}

std::optional<GroupExtractionRaw> parse_group_extraction(std::string_view reply) {
  const std::string_view trimmed = trim_ws(reply);
  std::string_view text = trimmed;
  // A reply that opens with a brace is parsed whole; otherwise the JSON object is cut out of the
  // surrounding words, as in "Result: {…}".
  if (trimmed.empty() || trimmed.front() != '{') {
    auto span = extract_json_span(trimmed, '{', '}');
    if (!span) return std::nullopt;
    text = *span;
  }
  auto raw = read_json<GroupExtractionRaw>(text);
  if (!raw) return std::nullopt;
  // Drops single unusable memories and keeps the rest, so a result with an empty list is still a
  // success.
  std::erase_if(raw->memories,
                [](const ExtractedGroupMemory& m) { return m.memory.empty() || contains_ai_phrase(m.memory); });
  if (raw->suggestion) {
    const RelationSuggestionRaw& s = *raw->suggestion;
    const bool usable = !s.oc_a.empty() && !s.oc_b.empty() && s.oc_a != s.oc_b &&
                        (s.direction == "closer" || s.direction == "further");
    // Only the suggestion is discarded when a name is empty, both names match or the direction is
    // unknown; the memories are unaffected.
    if (!usable) raw->suggestion.reset();
  }
  return std::move(*raw);
}

}  // namespace mirelo
