// Delayed events: short news from an OC's life that reaches the chat later, at
// its due time.  An OC's pending events are one JSON list in its setting
// `delayed_events`: [{"text":…,"due_utc":"%Y-%m-%d %H:%M:%S" (UTC)}, …], in the
// order they were appended.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "base/time.h"
#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kDelayedEventsKey = "delayed_events";

struct DelayedEvent {
  std::string text;
  std::string due_utc;

  bool operator==(const DelayedEvent&) const = default;
  static constexpr auto json =
      json_record("DelayedEvent", json_field("text", &DelayedEvent::text), json_field("due_utc", &DelayedEvent::due_utc));
};

// The stored list; a list that does not read (invalid JSON, a missing, repeated
// or non-text member, an array form of the wrong length, no array at all) reads
// as empty.
std::vector<DelayedEvent> parse_delayed_events(std::string_view text);

// Compact JSON, members "text" then "due_utc"; an empty list is "[]".
std::string serialize_delayed_events(const std::vector<DelayedEvent>& events);

struct DelayedEventsSplit {
  std::vector<DelayedEvent> due;   // due at or before now, in list order
  std::vector<DelayedEvent> kept;  // due later or unreadable (never due), in list order
};
DelayedEventsSplit split_due_delayed_events(std::vector<DelayedEvent> events, TimePoint now_utc);

// Reads the OC's list, lets `change` edit it and stores the result, in one
// IMMEDIATE transaction, so two writers (the life tick taking due events out,
// the offline delivery appending) never lose each other's change.  `change`
// gets the transaction's connection to write what belongs with the change
// (the delivered messages); an error from it stores nothing.
using DelayedEventsChange =
    std::function<std::expected<void, std::string>(Connection& conn, std::vector<DelayedEvent>& events)>;
std::expected<void, std::string> update_delayed_events(const std::filesystem::path& db, std::string_view oc_id,
                                                       const DelayedEventsChange& change);
// The same read, change and store on a connection whose IMMEDIATE transaction
// the caller holds, so the change commits or rolls back with the caller's work.
std::expected<void, std::string> update_delayed_events(Connection& conn, std::string_view oc_id,
                                                       const DelayedEventsChange& change);

}  // namespace mirelo
