// Settings and small pieces of state as text rows of `app_meta`.  Every function
// opens its own connection except get_meta_on_conn.  The values of `api_key`,
// `cloud_token` and `image_api_key` are stored encrypted (db/secret_meta.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kActiveOcIdKey = "active_oc_id";
inline constexpr std::string_view kDefaultOcId = "default";

// Exactly the three secret keys, compared on the whole text; a per-OC key is
// never secret even when its name part is one of them.
bool is_secret_key(std::string_view key);

// Absent when the key has no row.  A secret value comes back decrypted ("" when it
// does not decrypt; the stored text is then left alone), and a legacy plain secret
// is re-encrypted in place on the way.
std::expected<std::optional<std::string>, std::string> get_meta(const std::filesystem::path& db,
                                                                std::string_view key);

// Writes one value; a secret key's value is encrypted first, and when that fails
// nothing is written and kSecretEncryptFailedText is returned.
std::expected<void, std::string> set_meta(const std::filesystem::path& db, std::string_view key,
                                          std::string_view value);

// Deleting an unset key is not an error.
std::expected<void, std::string> delete_meta(const std::filesystem::path& db, std::string_view key);

// Adds one and returns the new value in a single statement, so concurrent
// increments never lose a count.  Unset or non-numeric text counts as 0; leading
// digits count as their number ("12abc" → 13).
std::expected<int64_t, std::string> incr_meta_counter(const std::filesystem::path& db, std::string_view key);
// The same on a connection (or inside a transaction) the caller holds.
std::expected<int64_t, std::string> incr_meta_counter_on_conn(Connection& conn, std::string_view key);

// "{oc_id}:{key}".
std::string oc_meta_key(std::string_view oc_id, std::string_view key);

// The active OC's id; "default" when unset, empty or unreadable.  Never fails.
std::string get_active_oc_id(const std::filesystem::path& db);
std::string get_active_oc_id(Connection& conn);

// The plain value on a connection (or inside a transaction) the caller holds; an
// unset key is an error ("Query returned no rows").  No decryption: plain keys only.
std::expected<std::string, std::string> get_meta_on_conn(Connection& conn, std::string_view key);
// The same with an unset key as none.
std::expected<std::optional<std::string>, std::string> find_meta_on_conn(Connection& conn, std::string_view key);

// Writes a plain value on a connection (or inside a transaction) the caller
// holds.  No encryption: plain keys only.
std::expected<void, std::string> set_meta_on_conn(Connection& conn, std::string_view key, std::string_view value);

// The system's per-OC settings keys: stored per OC under oc_meta_key.
bool is_per_oc_key(std::string_view key);

// A per-OC key of the active OC as its stored key; any other key unchanged.
std::string scoped_meta_key(const std::filesystem::path& db, std::string_view key);

}  // namespace mirelo
