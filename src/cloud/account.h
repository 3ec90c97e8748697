// The stored login and the small rules the account commands share.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_record.h"
#include "base/json_value.h"
#include "cloud/status.h"

namespace mirelo {

struct LoginAccount {
  std::string email;
  UsageToday usage_today;

  static constexpr auto json = json_record("LoginAccount", json_field("email", &LoginAccount::email),
                                           json_field("usage_today", &LoginAccount::usage_today));
};

// The reply of POST /account/login.
struct LoginResponse {
  std::string token;
  LoginAccount account;

  static constexpr auto json = json_record("LoginResponse", json_field("token", &LoginResponse::token),
                                           json_field("account", &LoginResponse::account));
};

// Stores `cloud_token` (encrypted), `cloud_email` and `api_mode` "cloud" in one
// transaction: all three change or none.  A token that cannot be encrypted stores
// nothing and fails.  The error is the database's (or the secret store's) text.
std::expected<void, std::string> save_cloud_login(const std::filesystem::path& db, std::string_view token,
                                                  std::string_view email);

// "MM-DD": five bytes, month 01-12, day 01-31 (not checked against the month).
bool is_valid_birthday_md(std::string_view text);

// An account request body: string members with the keys in ascending byte order,
// as the service expects them.
Json account_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace mirelo
