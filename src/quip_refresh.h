// The quip refresh: once a day the model writes the active OC's quips afresh,
// one group per scene tag and coarse mood, each stored in place of the old one.
// One run per process at a time; a run that was cut off resumes at its group.
// A run whose OC is deleted ends at its next model call or write.
//
// Per-OC settings: quip_refresh_in_progress ("true" while a run is under way),
// quip_refresh_started_at and last_quip_refresh_at (decimal Unix seconds) and
// quip_refresh_cursor (the next group to do).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/countdown.h"
#include "db/persona.h"
#include "deepseek/client.h"

namespace mirelo {

inline constexpr std::array<std::string_view, 10> kQuipScenes = {
    "coding",         "gaming:genshin",  "gaming:valorant", "working:document", "working:spreadsheet",
    "browsing:video", "browsing:social", "art:drawing",     "idle_long",        "late_night"};
inline constexpr std::array<std::string_view, 5> kQuipMoods = {"happy", "neutral", "sad", "clingy", "grumpy"};
// Group g is scene g / 5 with mood g % 5.
inline constexpr std::uint64_t kQuipGroups = kQuipScenes.size() * kQuipMoods.size();
inline constexpr std::size_t kMinQuipsPerGroup = 3;

struct QuipRefreshOptions {
  SteadyClock::duration pause = std::chrono::seconds(2);  // after every group
  std::chrono::milliseconds chat_timeout = kChatTimeout;
};

// Refreshes the active OC's pool when it is due, logging every decision.  Does
// nothing while `ai_enabled` is "false".  A trigger that finds a run under way
// is turned away but not lost: once that run ends, the thread that ran it
// reads the active OC afresh and refreshes her when she is due.  The pauses
// sleep on the runtime, so a shutdown ends the run at once and starts nothing
// more (the settings then tell the next run where to resume).  `inputs_read`
// arrives once the run has read what it goes by (the active OC, whether it is
// due, its persona and where to resume), or when it stops before.
void refresh_quip_pool(Runtime& runtime, const std::filesystem::path& db, const QuipRefreshOptions& options = {},
                       Countdown::Ticket inputs_read = {});

// Starts refresh_quip_pool as a task and returns at once.
void spawn_quip_refresh(Runtime& runtime, const std::filesystem::path& db);

// The options of the runs the program starts itself (the switches and the
// start-up): the defaults with the pause set below.
QuipRefreshOptions spawned_quip_refresh_options();

// The pause of the runs spawn_quip_refresh starts from now on (the default of
// QuipRefreshOptions until set).  Only test programs change it, so that a whole
// run of the host takes seconds instead of minutes.
void set_spawned_quip_refresh_pause(SteadyClock::duration pause);

// Whether the OC's refresh should run now, with a log line for the decision.
bool quip_refresh_due(const std::filesystem::path& db, std::string_view oc_id);

// The stored cursor; 0 when missing or not an unsigned decimal number.
std::uint64_t get_quip_refresh_cursor(const std::filesystem::path& db, std::string_view oc_id);
// A failed write is dropped.
void set_quip_refresh_cursor(const std::filesystem::path& db, std::string_view oc_id, std::uint64_t group);

// Whole seconds since the Unix epoch by now(); 0 before it.
std::uint64_t unix_now_secs();

// The usable quips the model writes for one group, or the model's error text.
// A reply that is not a JSON array of texts (after cutting "[" … "]" out of a
// reply that does not start with "[") gives none.
std::expected<std::vector<std::string>, std::string> generate_quip_group(
    const std::filesystem::path& db, const OcPersona& persona, std::string_view scene_tag, std::string_view mood,
    std::chrono::milliseconds timeout = kChatTimeout);

// The texts without an AI phrase, in order.
std::vector<std::string> filter_quips(std::vector<std::string> texts);

}  // namespace mirelo
