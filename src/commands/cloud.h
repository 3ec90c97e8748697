// The cloud account commands: log in, register, reset the password, the status
// with its background refresh, verification codes, log out, delete the account,
// the birthday, the access mode and the endpoint display.
//
// The network commands block for one request (at most the cloud time-out); the
// dispatcher runs them as tasks.  Each returns its JSON result (null when there is
// nothing to say) or the Chinese text for the user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/json_value.h"
#include "platform/events.h"

namespace mirelo {

// Main window only.  Stores the login and returns the account status.
std::expected<Json, std::string> cloud_login(const std::filesystem::path& db, std::string_view window_label,
                                             std::string_view email, std::string_view password);

// Main window only.  Creates the account; does not log in.  Returns null.
std::expected<Json, std::string> cloud_register(const std::filesystem::path& db, std::string_view window_label,
                                                std::string_view email, std::string_view password,
                                                std::string_view code);

// Main window only.  Returns null; the stored login is not changed.
std::expected<Json, std::string> cloud_reset_password(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view email,
                                                      std::string_view code, std::string_view new_password);

// Any window.  Answers at once from local state; with a stored login it also
// starts one refresh on `runtime`, which reports through `events` to all windows.
// `events` must outlive the runtime's tasks.  Never fails.
std::expected<Json, std::string> get_cloud_status(const std::filesystem::path& db, Runtime& runtime,
                                                  EventSink& events);

// Main window only.  `purpose` is "register" or "reset".  Returns null.
std::expected<Json, std::string> cloud_send_code(const std::filesystem::path& db, std::string_view window_label,
                                                 std::string_view email, std::string_view purpose);

// Main window only.  Tells the service when logged in, then logs out locally
// whatever the service said.  Returns null.
std::expected<Json, std::string> cloud_logout(const std::filesystem::path& db, std::string_view window_label);

// Main window only.  Deletes the account at the service, then logs out locally
// and forgets the birthday.  Returns null.
std::expected<Json, std::string> delete_cloud_account(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view password);

// Main window only.  Sends the "MM-DD" birthday and stores it once the service
// accepted it.  Returns null.
std::expected<Json, std::string> update_cloud_profile(const std::filesystem::path& db,
                                                      std::string_view window_label, std::string_view birthday);

// Main window only.  Only "cloud" is accepted and stored.  Returns null.
std::expected<Json, std::string> set_api_mode(const std::filesystem::path& db, std::string_view window_label,
                                              std::string_view mode);

// {"url", "is_default"}: the stored cloud address as stored, or the built-in
// default.  Never fails.
std::expected<Json, std::string> get_cloud_endpoint_display(const std::filesystem::path& db);

}  // namespace mirelo
