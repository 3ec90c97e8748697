// Backfill delivery: the OC's undelivered offline batches turned into what the
// user finds on coming back.  Each event becomes an OC chat message dated at an
// awake moment of its offline window, a delayed event told later, or only an
// event-graph row; the very first delivery for an OC puts every event into the
// chat.  One IMMEDIATE transaction per run: batches, rows and settings change
// together or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/time.h"

namespace mirelo {

struct BackfillOutcome {
  uint64_t delivered = 0;  // chat messages stored
  uint64_t dropped = 0;    // batches closed without delivering: expired or unusable

  bool operator==(const BackfillOutcome&) const = default;
};

struct BackfillError {
  std::string message;  // the database's text
  bool busy = false;    // SQLITE_BUSY: another connection held the write lock
};

// Delivers up to `batch_limit` of the OC's undelivered batches, oldest first,
// after expiring those older than 48 hours.  `schedule` is the OC's daily
// schedule text ("{}" without one); `seed` drives the routing and the instants.
std::expected<BackfillOutcome, BackfillError> backfill_deliver(const std::filesystem::path& db, std::string_view oc_id,
                                                               std::string_view schedule, TimePoint now_utc,
                                                               uint64_t seed, int64_t batch_limit);

// backfill_deliver, run once more when the first run found the database busy.
std::expected<BackfillOutcome, BackfillError> backfill_deliver_retry(const std::filesystem::path& db,
                                                                     std::string_view oc_id, std::string_view schedule,
                                                                     TimePoint now_utc, uint64_t seed,
                                                                     int64_t batch_limit);

}  // namespace mirelo
