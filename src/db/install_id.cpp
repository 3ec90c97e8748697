/*
 * Returns the stored installation id, or makes and stores a new one; if storing fails, a later
 * call may therefore return a different id.
 */
#include "db/install_id.h"

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "db/meta.h"

namespace mirelo {

std::string read_or_make_install_id(const std::filesystem::path& db, std::string_view log_tag) {
  auto stored = get_meta(db, kInstallIdKey);
  if (stored && *stored && !trim_ws(**stored).empty()) return **stored;
  std::string id = new_uuid_v4();
  if (auto put = set_meta(db, kInstallIdKey, id); !put) {
    log_error(log_tag, "写入 install_id 失败: {}", put.error());
  }
  return id;
}

}  // namespace mirelo
