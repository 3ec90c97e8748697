// The OC creation form's draft: one application-wide settings row holding the
// form's JSON text exactly as the page sent it, kept across restarts until the
// form clears it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

inline constexpr std::string_view kOcDraftKey = "oc_create_draft";
inline constexpr std::size_t kOcDraftMaxBytes = 256 * 1024;

// Refuses a text over kOcDraftMaxBytes bytes ("建卡草稿超过 256KB") before it
// looks at it, then a text that is not JSON ("建卡草稿格式无效"); otherwise
// replaces the stored draft.
std::expected<void, std::string> save_oc_draft(const std::filesystem::path& db, std::string_view json);

// Removing a draft that is not there is no error.
std::expected<void, std::string> clear_oc_draft(const std::filesystem::path& db);

}  // namespace mirelo
