// Content types of the front-end files, chosen by extension.  Module scripts are
// refused by the web view unless they come with a script type.
#pragma once

#include <string_view>

namespace mirelo {

std::string_view mime_type_for(std::string_view path);

}  // namespace mirelo
