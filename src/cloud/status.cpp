/*
 * Builds the login status shown to the user and refreshes it from the service. A refresh requests
 * /account/me with a given token, then stores the result or blanks the login only while that token
 * is still the stored one. Usage figures are held in a process-wide cache behind a mutex, while
 * the token, email and birthday are in app_meta. The cache is updated before an event is emitted,
 * so listeners that read it see the new state.
 */
#include "cloud/status.h"

#include <mutex>

#include "base/text.h"
#include "cloud/request.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/secret_meta.h"

namespace mirelo {
namespace {

// Guards g_usage; the accessors below copy the value in and out under it, so no reference escapes
// the lock.
std::mutex g_usage_mutex;
std::optional<UsageToday> g_usage;

// Runs `write` inside an immediate transaction when `cloud_token` still decrypts
// to `token`.  Holding the write lock from the comparison to the commit means a
// login or logout lands wholly before (we see its token) or after us.
template <class Write>
std::expected<bool, std::string> if_token_matches(const std::filesystem::path& db, std::string_view token,
                                                  Write write) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  bool matched = false;
  auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    auto stmt = c.prepare("SELECT value FROM app_meta WHERE key = 'cloud_token'");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // No stored login is an ordinary mismatch: the transaction ends without a write and the result
    // is false, not an error.
    if (!*row || stmt->column_is_null(0)) return {};
    // A value that does not decrypt reads as "", which never equals a real token.
    if (decrypt_secret(stmt->column_text(0)).plain != token) return {};
    // Releases the SELECT before `write` uses the same connection.
    stmt = Statement();
    if (auto w = write(c); !w) return w;
    matched = true;
    return {};
  });
  // Keeps a database failure apart from a plain mismatch, which returns false.
  if (!done) return std::unexpected(std::move(done.error()));
  return matched;
}

// `sql` must have ?1 as its one parameter. What is bound there need not be the value column: the
// logout below binds the key and writes '' as a literal.
std::expected<void, std::string> put_meta(Connection& c, std::string_view sql, std::string_view value) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, value); !b) return b;
  return stmt->run();
}

}  // namespace

std::string mask_email(std::string_view email) {
  auto at = email.find('@');
  // Without an "@", or with nothing before it, no part of the text is shown. Otherwise "abc@host"
  // becomes "a***@host".
  if (at == std::string_view::npos || at == 0) return "***";
  std::string out(cut_chars(email, 1));
  out += "***@";
  out += email.substr(at + 1);
  return out;
}

void set_cloud_usage_cache(std::optional<UsageToday> usage) {
  std::lock_guard lock(g_usage_mutex);
  g_usage = usage;
}

std::optional<UsageToday> cloud_usage_cache() {
  std::lock_guard lock(g_usage_mutex);
  return g_usage;
}

std::optional<std::string> read_cloud_token(const std::filesystem::path& db) {
  auto token = get_meta(db, "cloud_token");
  // A read error, a missing row and an empty value all count as logged out.
  if (!token || !*token || (*token)->empty()) return std::nullopt;
  return std::move(**token);
}

std::optional<std::string> read_birthday(const std::filesystem::path& db) {
  auto birthday = get_meta(db, "birthday_md");
  if (!birthday || !*birthday || (*birthday)->empty()) return std::nullopt;
  return std::move(**birthday);
}

CloudStatus build_cloud_status(const std::filesystem::path& db, const std::optional<std::string>& token) {
  CloudStatus status;
  status.birthday = read_birthday(db);
  // The birthday is filled in before this return, so it appears in the status even when logged
  // out.
  if (!token) return status;
  // Being logged in follows from the token passed in; the stored token is not read again here.
  status.logged_in = true;
  if (auto email = get_meta(db, "cloud_email"); email && *email && !(*email)->empty())
    status.email_masked = mask_email(**email);
  status.usage_today = cloud_usage_cache();
  return status;
}

std::expected<bool, std::string> store_me_if_token_matches(const std::filesystem::path& db, std::string_view token,
                                                           const std::optional<std::string>& birthday) {
  return if_token_matches(db, token, [&](Connection& c) -> std::expected<void, std::string> {
    // Without a birthday nothing is written and the stored one stays, yet the result is still true
    // because the token matched.
    if (!birthday) return {};
    return put_meta(c, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('birthday_md', ?1)", *birthday);
  });
}

std::expected<bool, std::string> clear_login_if_token_matches(const std::filesystem::path& db,
                                                              std::string_view token) {
  return if_token_matches(db, token, [](Connection& c) -> std::expected<void, std::string> {
    // The empty text is also the stored form of an empty secret.
    for (std::string_view key : {"cloud_token", "cloud_email"})
      if (auto w = put_meta(c, "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, '')", key); !w) return w;
    return {};
  });
}

void refresh_cloud_status(EventSink& events, const std::filesystem::path& db, const std::string& token) {
  auto me = cloud_request<MeResponse>(db, "GET", "/account/me", token, std::nullopt);
  if (me) {
    std::optional<std::string> birthday;
    // An empty birthday is treated as absent, so it cannot overwrite a stored one.
    if (me->birthday && !me->birthday->empty()) birthday = me->birthday;
    auto stored = store_me_if_token_matches(db, token, birthday);
    // The login changed during the request, or the database failed: the reply belongs to no
    // current login, so neither cache nor listeners see it.
    if (!stored || !*stored) return;
    // Must come before build_cloud_status, which takes its usage figures from this cache.
    set_cloud_usage_cache(me->usage_today);
    events.emit(kCloudStatusUpdatedEvent, to_json(build_cloud_status(db, token)), EventTarget::all());
    return;
  }
  const CloudError& error = me.error();
  bool logged_out = false;
  if (error.kind == CloudError::Kind::Expired) {
    // Unlike a device mismatch, an expired login is not blanked by the request itself, so it is
    // done here.
    auto cleared = clear_login_if_token_matches(db, token);
    logged_out = cleared && *cleared;
  } else if (error.kind == CloudError::Kind::DeviceChanged) {
    // The request already blanked the login when it still held this token.
    logged_out = error.login_cleared;
  }
  // Network errors, other statuses and a login replaced meanwhile end here, leaving the cache
  // untouched and sending no event.
  if (!logged_out) return;
  set_cloud_usage_cache(std::nullopt);
  events.emit(kCloudLoggedOutEvent, Json(nullptr), EventTarget::all());
}

}  // namespace mirelo
