#include "quip_refresh.h"

namespace mirelo {

// Intentionally empty until the memory work lands; see the header.
void refresh_quip_pool(const std::filesystem::path& /*db*/) {}

}  // namespace mirelo
