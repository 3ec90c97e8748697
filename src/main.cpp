// Program entry.  The desktop shell is not built yet: the program only reports
// its version so that `./dev run` has something to start.
#include <cstdio>

#include "deploy_values.h"

int main() {
  std::printf("[app] mirelo %s: the desktop shell is not built yet\n", mirelo::deploy::kAppVersion);
  return 0;
}
