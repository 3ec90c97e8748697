// The account status shown to the user: the status record, the e-mail mask, the
// in-memory cache of today's usage, and the background refresh from the service.
//
// The refresh waits for the network without any lock, so the user may log out or
// log in again meanwhile.  Every write it makes is therefore guarded by the token
// it started with, compared and written inside one immediate transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/json_value.h"
#include "platform/events.h"

namespace mirelo {

inline constexpr std::string_view kCloudStatusUpdatedEvent = "cloud-status-updated";
inline constexpr std::string_view kCloudLoggedOutEvent = "cloud-logged-out";

// Today's counters of the account as the service reports them.  In replies
// `rounds` may be absent (0); the others are required.
struct UsageToday {
  int64_t requests = 0;
  int64_t rounds = 0;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;

  bool operator==(const UsageToday&) const = default;

  static constexpr auto json = json_record("UsageToday", json_field("requests", &UsageToday::requests),
                                           json_field_or_default("rounds", &UsageToday::rounds),
                                           json_field("tokens_in", &UsageToday::tokens_in),
                                           json_field("tokens_out", &UsageToday::tokens_out));
};

struct CloudStatus {
  bool logged_in = false;
  std::optional<std::string> email_masked;
  std::optional<UsageToday> usage_today;
  std::optional<std::string> birthday;

  bool operator==(const CloudStatus&) const = default;

  static constexpr auto json = json_record("CloudStatus", json_field("logged_in", &CloudStatus::logged_in),
                                           json_field("email_masked", &CloudStatus::email_masked),
                                           json_field("usage_today", &CloudStatus::usage_today),
                                           json_field("birthday", &CloudStatus::birthday));
};

// The reply of GET /account/me.
struct MeResponse {
  UsageToday usage_today;
  std::optional<std::string> birthday;

  static constexpr auto json = json_record("MeResponse", json_field("usage_today", &MeResponse::usage_today),
                                           json_field("birthday", &MeResponse::birthday));
};

// First character (a whole UTF-8 sequence), "***@", then everything after the
// first "@"; "***" when there is no "@" or it comes first.
std::string mask_email(std::string_view email);

// The process-wide usage slot; a write replaces it, a read copies it out.
void set_cloud_usage_cache(std::optional<UsageToday> usage);
std::optional<UsageToday> cloud_usage_cache();

// `cloud_token` decrypted; none when it is unset, empty or unreadable.
std::optional<std::string> read_cloud_token(const std::filesystem::path& db);

// A non-empty `birthday_md`; none when unset, empty or unreadable.
std::optional<std::string> read_birthday(const std::filesystem::path& db);

// The status from local settings and the usage cache; the token only says whether
// the user is logged in.  Never fails.
CloudStatus build_cloud_status(const std::filesystem::path& db, const std::optional<std::string>& token);

// Inside one immediate transaction, and only while `cloud_token` still decrypts to
// `token`: stores the birthday (when given) / blanks the login.  True when written,
// false when the token changed; the error is the database's text.
std::expected<bool, std::string> store_me_if_token_matches(const std::filesystem::path& db, std::string_view token,
                                                           const std::optional<std::string>& birthday);
std::expected<bool, std::string> clear_login_if_token_matches(const std::filesystem::path& db,
                                                              std::string_view token);

// Asks the service for the account's data with `token` and, while that token is
// still the stored login, stores it and emits "cloud-status-updated", or after an
// authentication failure logs out and emits "cloud-logged-out".  Blocks for one
// request; run it as a task.
void refresh_cloud_status(EventSink& events, const std::filesystem::path& db, const std::string& token);

}  // namespace mirelo
