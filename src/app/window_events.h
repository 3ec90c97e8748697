// Closing a window never ends the program: the main window hides (after the
// moment the user left is stored for the active OC), the pet window hides, and
// any other window closes as usual.  The tray's quit is the way out.
#pragma once

#include "app/managed_states.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace mirelo {

inline constexpr std::string_view kLastCloseTimeKey = "last_close_time";

// Writes the active OC's "{oc}:last_close_time" as the local time
// "%Y-%m-%d %H:%M:%S".  The error is the settings store's.
std::expected<void, std::string> store_close_time(const std::filesystem::path& db);

// The command form of store_close_time (it answers null on success).
std::expected<void, std::string> record_close_time(const std::filesystem::path& db);

// Ends the pet's attachment to another window before the pet hides, while the
// attachment switch is on; a failing detach is ignored so the pet still hides.
void detach_pet_for_close(PetAttachmentHandle* attachment);

// The window-event handler.  `db` is null while the database is not set up yet;
// then nothing is stored but the main window still hides.  Failures to store or
// hide are dropped: a close request must never fail visibly.
CloseAction on_window_event(Shell& shell, const std::filesystem::path* db, std::string_view label,
                            WindowEvent event, PetAttachmentHandle* attachment = nullptr);

}  // namespace mirelo
