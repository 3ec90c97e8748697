/*
 * Passes calendar requests on to the event store and reads a free-text routine into time slots.
 * The two adds settle whose plan it is through plan_owner, while listing, deleting and the marks
 * go by the active OC. The routine reader sends the text to the model, then filters, normalises
 * and merges the slots of the reply before writing them out.
 */
#include "commands/schedule/schedule.h"

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "base/json_write.h"
#include "base/log.h"
#include "commands/npc/npc.h"
#include "commands/persona/switch.h"
#include "db/meta.h"
#include "delay/reply_delay.h"
#include "deepseek/guards.h"

namespace mirelo {

namespace {

#include "commands/schedule/schedule_texts.inc"
#include "db/oc_events_texts.inc"

constexpr std::string_view kFirstMetKey = "first_met_at";
constexpr std::string_view kBirthdayKey = "birthday_md";

// False for a slot that is not an object and for a key that is missing or not a string, so such
// slots pass the filter.
bool ai_text_at(const Json& slot, std::string_view key) {
  if (!slot.is_object()) return false;
  auto it = slot.find(key);
  return it != slot.end() && it->is_string() && contains_ai_phrase(it->get<std::string>());
}

// The OC a plan is stored for: the one named, if she exists, else the active one.
std::expected<std::string, std::string> plan_owner(const std::filesystem::path& db,
                                                   const std::optional<std::string>& oc_id) {
  // Only a named id is checked for existence, and its error reaches the caller before anything is
  // stored.
  if (!oc_id) return get_active_oc_id(db);
  if (auto r = require_oc(db, *oc_id); !r) return std::unexpected(std::move(r.error()));
  return *oc_id;
}

}  // namespace

std::expected<int64_t, std::string> add_oc_event(const std::filesystem::path& db, std::string_view date,
                                                 const std::optional<std::string>& time, std::string_view text,
                                                 const std::optional<std::string>& oc_id) {
  auto owner = plan_owner(db, oc_id);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return insert_oc_event(db, *owner, date, time, text);
}

std::expected<std::vector<CalendarEvent>, std::string> list_oc_events(const std::filesystem::path& db,
                                                                       std::string_view from, std::string_view to) {
  return load_oc_events_between(db, get_active_oc_id(db), from, to);
}

std::expected<void, std::string> delete_oc_event(const std::filesystem::path& db, int64_t id) {
  return remove_oc_event(db, get_active_oc_id(db), id);
}

std::expected<std::vector<int64_t>, std::string> add_oc_events_range(const std::filesystem::path& db,
                                                                     std::string_view start, std::string_view end,
                                                                     const std::optional<std::string>& time,
                                                                     std::string_view text,
                                                                     const std::optional<std::string>& oc_id) {
  auto owner = plan_owner(db, oc_id);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return insert_oc_events_range(db, *owner, start, end, time, text);
}

std::expected<std::vector<CalendarMark>, std::string> list_calendar_marks(const std::filesystem::path& db,
                                                                          std::string_view from,
                                                                          std::string_view to) {
  auto first = read_date(from);
  if (!first) return std::unexpected(std::string(kBadFromText));
  auto last = read_date(to);
  if (!last) return std::unexpected(std::string(kBadToText));
  // Writing the dates back and comparing them with the input admits only the exact form date_text
  // produces, even where read_date would accept another.
  if (date_text(*first) != from || date_text(*last) != to) return std::unexpected(std::string(kBadDateText));
  // Equal dates pass, so a range of one day is valid.
  if (std::chrono::sys_days{*last} < std::chrono::sys_days{*first})
    return std::unexpected(std::string(kStartAfterEndText));
  // The first meeting is kept per OC, the birthday under one plain key. An unset value is no error
  // and is passed on as an empty optional.
  auto met = get_meta(db, oc_meta_key(get_active_oc_id(db), kFirstMetKey));
  if (!met) return std::unexpected(met.error());
  auto birthday = get_meta(db, kBirthdayKey);
  if (!birthday) return std::unexpected(birthday.error());
  return list_calendar_marks_between(*met, *birthday, *first, *last);
}

std::expected<std::string, std::string> parse_schedule_text(const std::filesystem::path& db, std::string_view text) {
  auto reply = call_parse_model(db, {std::begin(kScheduleParseLines), std::end(kScheduleParseLines)}, text, 1500);
  if (!reply) return std::unexpected(reply.error());
  auto value = read_parse_reply(*reply, '{', '}');
  if (!value) return std::unexpected(value.error());

  // Candidates in the byte order of the keys the model wrote; of two keys that
  // normalise alike, the later one wins.
  std::vector<std::pair<std::string, Json>> candidates;
  // A reply that is not an object gives no candidates, and the result is then an empty object
  // rather than an error.
  if (value->is_object())
    for (auto& [key, slot] : value->items()) candidates.emplace_back(key, std::move(slot));
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::map<std::string, Json> slots;
  for (auto& [key, slot] : candidates) {
    // Tested before the slot is stored, so a slot left out here cannot replace an earlier one with
    // the same time.
    if (ai_text_at(slot, "location") || ai_text_at(slot, "activity")) continue;
    auto start = normalize_hhmm(key);
    if (!start) continue;
    Json kept = slot.is_object() ? std::move(slot) : Json::object();
    // An end time that cannot be normalised is removed while the slot stays; one that is not a
    // string is left as the model wrote it.
    if (auto end = kept.find("end_time"); end != kept.end() && end->is_string()) {
      if (auto hhmm = normalize_hhmm(end->get<std::string>()))
        *end = *hhmm;
      else
        kept.erase("end_time");
    }
    // Replaces an earlier slot whole; fields are not merged. If "08:00" and "8:00" both normalise
    // to "08:00", "8:00" sorts later and wins.
    slots[*start] = std::move(kept);
  }
  // Three keys, one with an AI phrase and two for the same time, are logged as 1 slot of 3
  // candidates.
  log_info("parse_schedule", "{}", fmt::format(fmt::runtime(kParsedSlotsLine), slots.size(), candidates.size()));

  Json out = Json::object();
  for (auto& [key, slot] : slots) out[key] = std::move(slot);
  return write_json_sorted(out);
}

}  // namespace mirelo
