// Developer mode and its debug commands.  The switch is stored in `dev_unlocked`
// and mirrored in the process's developer flag, which the dispatcher's gate of
// every debug command reads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/context.h"

namespace mirelo {

// Main window only (checked here as well as at the dispatcher: the switch
// unlocks every debug command).  Stores "1" or "" and then sets the flag; a
// failed store leaves the flag as it was.
std::expected<void, std::string> set_dev_unlocked(AppContext& app, std::string_view caller,
                                                  const std::filesystem::path& db, bool enable);

// The flag of this process (not the setting).
bool get_dev_unlocked(AppContext& app);

// Plants an open hidden life event for the active OC; `text` as given.
std::expected<void, std::string> debug_add_hidden_event(const std::filesystem::path& db, const std::string& text);

// Makes the active OC send a quip now in the current scene (or, while the scene
// is "unknown", one that has quips of the OC's mood): stored as a chat message,
// announced to every window and shown in the toast.  Gives the quip.
std::expected<std::string, std::string> debug_trigger_proactive(AppContext& app, const std::filesystem::path& db,
                                                                WatcherState& watcher);
std::expected<std::string, std::string> debug_fire_quip(Shell& shell, const std::filesystem::path& db,
                                                        const std::string& scene_tag);

// Makes the active OC send a life share now, about its current schedule slot,
// without the life tick's gates and without touching its counters: stored as
// chat messages, announced to every window and always shown in the toast.
// Gives the kept lines joined by "\n".
std::expected<std::string, std::string> debug_trigger_life(AppContext& app, const std::filesystem::path& db);

}  // namespace mirelo
