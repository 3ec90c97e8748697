// Onboarding and the first meeting: the per-OC settings onboarding_stage ("0",
// "1", "2", "done"; missing before the first user message) and first_met_at (UTC,
// written once).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kOnboardingStageKey = "onboarding_stage";
inline constexpr std::string_view kFirstMetAtKey = "first_met_at";

// Inside the caller's transaction, right after it stored a user message: the
// first message starts the onboarding at "0"; the first call fixes first_met_at.
std::expected<void, std::string> register_first_contact(Connection& conn, std::string_view oc_id);

// Moves the stage one step on from `stage` (compare-and-set) and stores the
// answer in the stage's persona column.  False when the stage moved meanwhile,
// the key is missing, or stage > 2 (then without touching the database).
std::expected<bool, std::string> advance_onboarding_stage(const std::filesystem::path& db,
                                                          std::string_view oc_id, int64_t stage,
                                                          std::string_view answer);

// 0, 1 or 2 for the stored "0", "1", "2"; none for anything else or a read error.
std::optional<int> get_onboarding_stage(const std::filesystem::path& db, std::string_view oc_id);

// For OCs that chatted before onboarding existed; returns the number of keys written.
std::expected<int64_t, std::string> backfill_onboarding_keys(const std::filesystem::path& db);

// The start-up step around backfill_onboarding_keys: logs the count (when keys
// were written) or the failure; start-up goes on either way.
void sweep_onboarding_backfill(const std::filesystem::path& db);

std::expected<int64_t, std::string> count_user_messages(const std::filesystem::path& db,
                                                        std::string_view oc_id);

// Day 1 is the local date of the first meeting; none when the text does not parse.
std::optional<int64_t> days_since_first_met(std::string_view first_met_at, TimePoint now_utc);

// The day-7, day-30, day-100 or yearly line, or none.
std::optional<std::string> anniversary_hint(std::string_view first_met_at, TimePoint now_utc,
                                            int64_t day_number);

}  // namespace mirelo
