// Which configured base URLs may be stored or used: any "https://" address, and
// plain "http://" only to this machine (localhost, 127.0.0.1, [::1]).
#pragma once

#include <string_view>

namespace mirelo {

bool is_allowed_base_url(std::string_view url);

}  // namespace mirelo
