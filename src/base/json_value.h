// The JSON value type of the whole back-end.  Members keep their insertion order,
// which fixes the wire order of every object we write.
#pragma once

#include <nlohmann/json.hpp>

namespace mirelo {

using Json = nlohmann::ordered_json;

}  // namespace mirelo
