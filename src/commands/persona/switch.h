// Switching the active OC, and bringing the main chat to the front.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/json_value.h"
#include "platform/events.h"

namespace mirelo {

// Fails with "OC 不存在: {}" when the registry has no such OC.
std::expected<void, std::string> require_oc(const std::filesystem::path& db, std::string_view oc_id);

// Checks the OC exists (require_oc), stores it as active_oc_id and stamps
// its last_active_at.  The two writes are separate statements.
std::expected<void, std::string> activate_oc(const std::filesystem::path& db, std::string_view oc_id);

// Tells every window: emotion-changed with the OC's classified mood and stored
// scores (skipped when it has no emotion row), then active-oc-changed.  Never fails.
void emit_oc_switched(EventSink& events, const std::filesystem::path& db, std::string_view oc_id);

// activate_oc, emit_oc_switched, then a quip refresh as a background task that
// is not waited for.  Switching to the active OC goes through all steps again.
std::expected<Json, std::string> switch_active_oc(const std::filesystem::path& db, EventSink& events,
                                                  Runtime& runtime, std::string_view oc_id);

// Shows, restores and focuses the main window (in this order, each failure
// ignored); the shell supplies it and it does nothing without a main window.
using RaiseMainWindow = std::function<void()>;

// Switches first when oc_id is given, not empty and not the active OC; then
// raises the main window and emits focus-chat-request.  An unknown OC fails
// before anything is raised or emitted.
std::expected<Json, std::string> focus_main_chat(const std::filesystem::path& db, EventSink& events,
                                                 Runtime& runtime, const RaiseMainWindow& raise_main_window,
                                                 const std::optional<std::string>& oc_id);

}  // namespace mirelo
