// The commands that read or write a whole archive or database copy (backup
// export and import, map package export and import, the diagnostic archive)
// run on the runtime's workers, so the event loop and every other command go
// on meanwhile; among themselves they run one at a time.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

namespace mirelo {

// Held for a long command's whole run: a second one waits for the first.
struct LongCommandTurn {
  explicit LongCommandTurn(std::string_view command);
  std::lock_guard<std::mutex> lock;
};

// A test seam: called with the command's name once it holds its turn, before
// its work.  An empty function removes it.
void set_long_command_hook_for_test(std::function<void(std::string_view command)> hook);

}  // namespace mirelo
