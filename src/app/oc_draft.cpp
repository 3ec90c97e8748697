#include "app/oc_draft.h"

#include "base/json_read.h"
#include "db/meta.h"

namespace mirelo {

std::expected<void, std::string> save_oc_draft(const std::filesystem::path& db, std::string_view json) {
  if (json.size() > kOcDraftMaxBytes) return std::unexpected(std::string("建卡草稿超过 256KB"));
  // Any JSON value will do; the form owns its shape.
  if (!parse_json(json)) return std::unexpected(std::string("建卡草稿格式无效"));
  return set_meta(db, kOcDraftKey, json);
}

std::expected<void, std::string> clear_oc_draft(const std::filesystem::path& db) {
  return delete_meta(db, kOcDraftKey);
}

}  // namespace mirelo
