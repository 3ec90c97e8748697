// The quip refresh: regenerates the active OC's quip groups through the model
// when they are due.
//
// NOT BUILT YET.  The refresh belongs to the memory work, which fills in this
// function's body (with its process-wide in-flight flag).  Until then it
// returns at once and changes nothing.  Its callers already call it where the
// refresh belongs: switching the active OC starts it as a background task and
// does not wait; deleting the active OC waits for it before telling the windows.
#pragma once

#include <filesystem>

namespace mirelo {

void refresh_quip_pool(const std::filesystem::path& db);

}  // namespace mirelo
