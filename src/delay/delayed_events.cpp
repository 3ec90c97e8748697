/*
 * Keeps an OC's pending events as one JSON text in its settings and sorts them into due and
 * waiting. An update is a full read, edit and rewrite of that list, so it must run inside a
 * transaction; the path overload opens one and hands its connection to the other overload, which
 * does the work.
 */
#include "delay/delayed_events.h"

#include "base/json_write.h"
#include "db/meta.h"

namespace mirelo {

std::vector<DelayedEvent> parse_delayed_events(std::string_view text) {
  auto events = read_json<std::vector<DelayedEvent>>(text);
  if (!events) return {};
  return std::move(*events);
}

std::string serialize_delayed_events(const std::vector<DelayedEvent>& events) {
  return write_json(to_json(events));
}

DelayedEventsSplit split_due_delayed_events(std::vector<DelayedEvent> events, TimePoint now_utc) {
  DelayedEventsSplit out;
  for (auto& e : events) {
    // The conditional picks the list itself, not a copy, so the event is moved straight into
    // out.due or out.kept; testing `due` first keeps an unreadable time from being dereferenced.
    auto due = parse_utc(e.due_utc, kDateTimeFmt);
    (due && *due <= now_utc ? out.due : out.kept).push_back(std::move(e));
  }
  return out;
}

std::expected<void, std::string> update_delayed_events(const std::filesystem::path& db, std::string_view oc_id,
                                                       const DelayedEventsChange& change) {
  return write_transaction(db, [&](Connection& c) { return update_delayed_events(c, oc_id, change); });
}

std::expected<void, std::string> update_delayed_events(Connection& conn, std::string_view oc_id,
                                                       const DelayedEventsChange& change) {
  const std::string key = oc_meta_key(oc_id, kDelayedEventsKey);
  auto stored = find_meta_on_conn(conn, key);
  if (!stored) return std::unexpected(stored.error());
  std::vector<DelayedEvent> events = *stored ? parse_delayed_events(**stored) : std::vector<DelayedEvent>{};
  if (auto r = change(conn, events); !r) return r;
  return set_meta_on_conn(conn, key, serialize_delayed_events(events));
}

}  // namespace mirelo
