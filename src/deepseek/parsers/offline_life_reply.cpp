/*
 * Reads an offline life reply by trying three shapes in turn: an object, an array of events, an
 * array of plain texts. The first shape that reads is passed through sanitize_offline_generation,
 * so fallback events get the same AI-phrase filter as the full form. When no shape fits, the
 * caller gets an empty value and no error.
 */
#include "deepseek/parsers/offline_life_reply.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/number.h"
#include "base/text.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"

namespace mirelo {

namespace {

OfflineGenerationV3 from_events(std::vector<OfflineEventV2> events) {
  if (events.empty()) return {};
  OfflineGenerationV3 g;
  g.events = std::move(events);
  return sanitize_offline_generation(std::move(g));
}

}  // namespace

std::expected<LenientEventId, std::string> JsonCodec<LenientEventId>::decode(const Json& v) {
  if (v.is_number_integer()) {
    // Such an id would wrap to a negative number in the conversion below, so it reads as no id.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return LenientEventId{};
    return LenientEventId{v.get<int64_t>()};
  }
  if (v.is_string()) return LenientEventId{parse_decimal<int64_t>(trim_ws(v.get_ref<const std::string&>()))};
  return LenientEventId{};
}

Json JsonCodec<LenientEventId>::encode(const LenientEventId& id) { return id.value ? Json(*id.value) : Json(nullptr); }

OfflineGenerationV3 sanitize_offline_generation(OfflineGenerationV3 g) {
  std::erase_if(g.events, [](const OfflineEventV2& e) { return contains_ai_phrase(e.event_text); });
  for (OfflineEventV2& e : g.events)
    if (e.npc_involved && contains_ai_phrase(*e.npc_involved)) e.npc_involved.reset();
  std::erase_if(g.moments, [](const MomentDraft& m) { return contains_ai_phrase(m.text); });
  // The status itself stays present even when both of its texts are cleared.
  if (g.status) {
    if (contains_ai_phrase(g.status->physical)) g.status->physical.clear();
    if (contains_ai_phrase(g.status->needs)) g.status->needs.clear();
  }
  return g;
}

OfflineGenerationV3 parse_offline_life_reply(std::string_view reply) {
  std::string_view t = trim_ws(reply);

  if (auto span = extract_json_span(t, '{', '}')) {
    auto whole = read_json<OfflineGenerationV3>(*span);
    // The members have defaults, so an object without events and moments can still read; it is
    // passed over, even with a status. An array holding one event also yields a {…} span here and
    // must reach the array branch below.
    if (whole && (!whole->events.empty() || !whole->moments.empty()))
      return sanitize_offline_generation(std::move(*whole));
  }

  if (t.empty() || (!t.starts_with('[') && t.find('[') == std::string_view::npos)) return {};
  if (!t.starts_with('[')) {
    if (auto span = extract_json_span(t, '[', ']')) t = *span;
  }
  if (auto events = read_json<std::vector<OfflineEventV2>>(t)) return from_events(std::move(*events));
  if (auto texts = read_json<std::vector<std::string>>(t)) {
    std::vector<OfflineEventV2> events;
    // A bare text becomes an event with the other members at their defaults, so it continues no
    // event and is not hidden.
    for (std::string& text : *texts) events.push_back(OfflineEventV2{.event_text = std::move(text)});
    return from_events(std::move(events));
  }
  return {};
}

}  // namespace mirelo
