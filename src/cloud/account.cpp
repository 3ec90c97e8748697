/*
 * Saves a successful login and supplies two pure helpers, a birthday format check and a builder
 * for request bodies. Saving seals the token, opens the database and writes its rows in one
 * transaction, returning the first error met at any step.
 */
#include "cloud/account.h"

#include <map>

#include "db/connection.h"
#include "db/secret_meta.h"

namespace mirelo {

std::expected<void, std::string> save_cloud_login(const std::filesystem::path& db, std::string_view token,
                                                  std::string_view email) {
  // Sealed before the database is opened: a token that cannot be encrypted is
  // never written in clear.
  auto sealed = encrypt_secret(token);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return in_transaction(*conn, TxMode::kDeferred, [&](Connection& c) -> std::expected<void, std::string> {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"cloud_token", *sealed}, {"cloud_email", email}, {"api_mode", "cloud"}};
    for (const auto& [key, value] : rows) {
      auto stmt = c.prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)");
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto b = stmt->bind_all(key, value); !b) return b;
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

bool is_valid_birthday_md(std::string_view text) {
  // The length test runs first, so the fixed indexes here and below stay inside the text.
  if (text.size() != 5 || text[2] != '-') return false;
  for (size_t i : {0u, 1u, 3u, 4u})
    if (text[i] < '0' || text[i] > '9') return false;
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  // "02-31" gives month 2, day 31 and passes; "13-01" gives month 13 and fails.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

Json account_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::map<std::string, std::string> sorted;  // std::string orders byte by byte
  // A key listed twice keeps its last value.
  for (const auto& [key, value] : members) sorted.insert_or_assign(std::string(key), std::string(value));
  Json body = Json::object();
  // Json keeps insertion order, so filling it from the sorted map fixes the order of the keys on
  // the wire.
  for (auto& [key, value] : sorted) body[key] = std::move(value);
  return body;
}

}  // namespace mirelo
