#include "release_hygiene/scrub.h"

#include "release_hygiene/hygiene.h"
#include "release_hygiene/plain_db.h"

namespace mirelo {
namespace {

// Removed in this order.  Matched exactly: a key differing in letter case is
// another setting and stays.
constexpr const char* kSecretKeys[] = {
    "api_key", "cloud_token", "image_api_key", "cloud_email", "proxy_url", "image_api_base",
};

}  // namespace

std::expected<void, std::string> scrub_snapshot_secrets(const std::filesystem::path& path) {
  if (auto r = run_release_hygiene(path); !r) return r;

  auto opened = plain_db::open(path.string());
  if (!opened) return std::unexpected(opened.error());
  sqlite3* db = opened->get();

  if (auto r = plain_db::exec(db, "PRAGMA secure_delete=ON"); !r) return r;
  for (const char* key : kSecretKeys) {
    if (auto r = plain_db::exec_with(db, "DELETE FROM app_meta WHERE key = ?1", key); !r) return r;
  }
  return vacuum_db(db);
}

}  // namespace mirelo
