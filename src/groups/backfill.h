// What the groups said while the program was closed: at start-up each group
// gets a short conversation among its OC members, placed at past moments when
// at least two of them were awake, written in one transaction and only when no
// other message reached the group meanwhile.  At most two such runs per group
// and local day.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "commands/queue/settle.h"
#include "db/groups.h"

namespace mirelo {

inline constexpr size_t kBackfillMaxMessages = 10;
inline constexpr int64_t kBackfillRunsPerDay = 2;

// The start-up task: every group in turn, once per process.  Nothing while the
// AI is switched off.
void group_startup_catchup(AppHandle app, const std::filesystem::path& db);

// One group's run; every failure ends it silently.  Blocks for the model calls.
void backfill_group(AppHandle app, const std::filesystem::path& db, std::string_view group_id);

// The OC's daily schedule text; none without a loadable persona.
std::optional<std::string> member_schedule_for_backfill(const std::filesystem::path& db, std::string_view oc_id);

// The conversation at the given UTC times (ascending), one message per time at
// most, in the order it was generated.  Empty when fewer than two members are
// awake at the first time or the opening call gives nothing.
std::vector<BackfillGroupMessage> generate_backfill_conversation(const std::filesystem::path& db, const Group& group,
                                                                 const std::vector<TimePoint>& times);

}  // namespace mirelo
