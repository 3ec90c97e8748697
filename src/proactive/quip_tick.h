// Proactive quips: once the desktop has held one scene for 90 seconds, one OC
// that takes proactive messages may write first with a quip from its pool (no
// model call, so the AI switch plays no part).  The step itself,
// proactive_quip_tick, is one of the watcher's periodic steps
// (window_watcher/periodic_steps.h); here are the pieces the life shares and
// the developer commands use as well.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/oc_registry.h"
#include "db/persona.h"
#include "platform/shell.h"

namespace mirelo {

// Sent to every window with {"oc_id"} when an OC's message arrived unasked.
inline constexpr std::string_view kProactiveMessageArrivedEvent = "proactive-message-arrived";

// Emits kProactiveMessageArrivedEvent; a failure to emit is dropped.
void announce_proactive_message(EventSink& events, std::string_view oc_id);

// The ids of the registry entries, in order, whose `proactive_enabled` is not
// exactly "0" (a missing value or a failed read keeps the OC).
std::vector<std::string> oc_proactive_enabled(const std::filesystem::path& db,
                                              const std::vector<OcRegistryEntry>& registry);

// Whether the OC has assistant rows above its `last_read_message_id`.  A
// missing or unreadable marker, or one that is no signed 64-bit decimal, means
// nothing is unread; a failed count is an error.
std::expected<bool, std::string> has_unread_messages(const std::filesystem::path& db, std::string_view oc_id);

std::string persona_display_name(const OcPersona& persona);
// The name of the OC's stored persona; empty when it is missing or unreadable.
std::string persona_display_name(const std::filesystem::path& db, std::string_view oc_id);

// The main window exists, is visible and is not minimised.  A failed
// visibility query counts as hidden; a failed minimised query after a visible
// answer counts as not minimised.
bool main_window_showing(const Shell& shell);

}  // namespace mirelo
