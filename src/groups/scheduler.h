// The groups' own life between the user's messages, driven by the window
// watcher's tick: at most every 600 seconds the step records for each OC member
// whether it is awake; a member that just woke up with unseen messages catches
// up once a day, and each group has a 15 % chance per run that an awake member
// starts a topic the others may answer.  The step itself only reads and writes
// settings; every model call runs in a task it spawns and never waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "commands/queue/settle.h"
#include "window_watcher/periodic_steps.h"

namespace mirelo {

inline constexpr std::chrono::seconds kGroupSchedulerPeriod{600};

// The cadence in place of 600 s, for the test host; process-wide.
void set_group_scheduler_period(std::chrono::seconds period);

// One watcher tick.  At rest (not due) it touches no database.
void run_group_scheduler_step(AppHandle app, const std::filesystem::path& db, GroupSchedulerState& state,
                              SteadyTime now);

// The members awake at the local time `now_wall`, in member order; members
// without a persona are left out.
std::vector<std::string> list_awake_members(const std::filesystem::path& db, std::string_view group_id,
                                            TimePoint now_wall);

// The most talkative of the OCs by talkativeness_score with default interest
// and affinity; the earlier one wins a tie.  None without a loadable persona.
std::optional<std::string> pick_topic_starter(const std::filesystem::path& db, const std::vector<std::string>& oc_ids,
                                              uint64_t seed);

// A seed from a date-time read as it is given: days since 1970-01-01, seconds
// since midnight and nanoseconds, each as a 32-bit word.
uint64_t hash_datetime_seed(TimePoint t);

// Whether the group's topic roll passes at this run (15 in 100).
bool topic_roll_passes(std::string_view date, std::string_view group_id, uint64_t tick);

// Tasks: a member starts a topic (the others may answer, four OC messages in
// all); a member that just woke up adds one reply.
void run_topic_starter(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                       std::string_view starter);
void run_wakeup_catchup(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                        std::string_view oc_id, int64_t count, std::string_view key);

// "group-activity" to all windows, naming each OC once; nothing without names.
void emit_group_activity(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                         std::string_view kind, const std::vector<std::string>& oc_ids);

}  // namespace mirelo
