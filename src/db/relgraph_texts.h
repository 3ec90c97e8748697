// The texts of the relationship graph, shared by its store, its commands and
// their tests.
#pragma once

#include <string_view>

namespace mirelo::relgraph_text {

#include "db/relgraph_texts.inc"

}  // namespace mirelo::relgraph_text
