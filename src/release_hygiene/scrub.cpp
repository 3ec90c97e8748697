#include "release_hygiene/scrub.h"

#include <utility>

#include "db/connection.h"
#include "db/open_file.h"
#include "release_hygiene/hygiene.h"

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

  auto opened = open_db_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Connection& db = *opened;

  if (auto r = db.exec("PRAGMA secure_delete=ON"); !r) return r;
  auto remove = db.prepare("DELETE FROM app_meta WHERE key = ?1");
  if (!remove) return std::unexpected(std::move(remove.error()));
  for (const char* key : kSecretKeys) {
    remove->reset();
    if (auto r = remove->bind(1, key); !r) return r;
    if (auto r = remove->run(); !r) return r;
  }
  return vacuum_db(db);
}

}  // namespace mirelo
