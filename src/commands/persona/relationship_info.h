// How long the user and the active OC have known each other, and their bond.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace mirelo {

// The bond label for the OC's count of user messages.
std::string_view bond_label(int64_t user_messages);

// {"days","bond_label","onboarding_done"} of the active OC.
std::expected<Json, std::string> get_relationship_info(const std::filesystem::path& db);

}  // namespace mirelo
