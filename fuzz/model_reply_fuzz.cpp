// Feeds the text a model writes to the readers that take JSON out of it: the
// memory extraction, the offline life, the chat profile, and the JSON finding
// they share.  Checks what each promises of what it accepts: the JSON span is
// the text from the first opening to the last closing character; memories and
// turns that sound like an AI are gone; stage, outcome and relationship delta
// lie in their ranges and text members are trimmed and not blank; the
// relationship state after an update keeps its caps and reads back from what
// it writes; the offline life's sanitizing is done in one pass; a chat profile
// is at least two usable turns in the stored form, its emotions an object.
//
// Input: byte 0 chooses the reader, the rest is the model's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/text.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/memory_extract_reply.h"
#include "deepseek/parsers/offline_life_reply.h"
#include "deepseek/parsers/profile_reply.h"
#include "deepseek/parsers/reply_json.h"
#include "example_turn.h"
#include "fuzz_check.h"
#include "relationship.h"

namespace {

using namespace mirelo;
using fuzz::check;

bool trimmed_text(const std::optional<std::string>& s) {
  return !s || (!s->empty() && trim_ws(*s) == *s && !contains_ai_phrase(*s));
}

void check_span(std::string_view text) {
  for (auto [open, close] : {std::pair{'{', '}'}, std::pair{'[', ']'}}) {
    auto span = extract_json_span(text, open, close);
    auto first = text.find(open);
    auto last = text.rfind(close);
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
      check(!span);
      continue;
    }
    check(span && span->data() == text.data() + first && span->size() == last - first + 1);
  }
  auto object = parse_reply_object(text);
  check(!object || object->is_object());
  if (!object) check(!object.error().empty());
}

void check_memory(std::string_view text) {
  auto reply = parse_memory_extract_reply(text);
  if (!reply) {
    check(!reply.error().empty());
    return;
  }
  for (const ExtractedMemory& m : reply->memories) check(!contains_ai_phrase(m.memory));
  if (reply->registration) {
    const RegistrationReply& r = *reply->registration;
    check(r.expected_stage >= 0 && r.expected_stage <= 2);
    check(r.outcome == "answer" || r.outcome == "default" || r.outcome == "none");
    if (r.outcome == "answer") check(!trim_ws(r.value).empty());
  }
  if (!reply->relationship) return;
  const RelationshipUpdate& u = *reply->relationship;
  check(u.familiarity_delta >= 0 && u.familiarity_delta <= 3);
  check(trimmed_text(u.tone) && trimmed_text(u.new_joke) && trimmed_text(u.address_change));

  // Applied to a state, the caps hold, and the stored form reads back.
  RelationshipState state;
  for (int round = 0; round < 40; ++round) {
    state = apply_relationship_update(state, u);
    check(state.familiarity >= 0 && state.familiarity <= 100 && state.shared_jokes.size() <= kMaxSharedJokes);
    std::string stored = write_relationship_state_json(state);
    check(parse_relationship_state(stored) == state);
  }
}

void check_offline(std::string_view text) {
  OfflineGenerationV3 generation = parse_offline_life_reply(text);
  OfflineGenerationV3 clean = sanitize_offline_generation(generation);
  check(sanitize_offline_generation(clean) == clean);
  check(clean.events.size() <= generation.events.size() && clean.moments.size() <= generation.moments.size());
  for (const OfflineEventV2& e : clean.events) check(!contains_ai_phrase(e.event_text));
  for (const MomentDraft& m : clean.moments) check(!contains_ai_phrase(m.text));
}

void check_profile(std::string_view text) {
  auto profile = parse_profile_reply(text);
  if (!profile) {
    check(!profile.error().empty());
    return;
  }
  auto turns = read_example_turns(profile->example_dialogue);
  check(turns && turns->size() >= 2);
  for (const ExampleTurn& t : *turns) {
    check(!trim_ws(t.user).empty() && !trim_ws(t.assistant).empty());
    check(!contains_ai_phrase(t.user) && !contains_ai_phrase(t.assistant));
  }
  if (!profile->emotion_profile.empty()) {
    auto emotions = parse_json(profile->emotion_profile);
    check(emotions && emotions->is_object());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_span(text); break;
    case 1: check_memory(text); break;
    case 2: check_offline(text); break;
    default: check_profile(text); break;
  }
  return 0;
}
