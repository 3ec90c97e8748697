// The dispatcher on a database whose cloud address is a fake server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/dispatch_fixture.h"
#include "crash/report.h"
#include "support/cloud_env.h"

namespace mirelo::test {

// `piece` `n` times over.
inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct WithCloudEnv {
  CloudEnv env_;
};

class CloudDispatchTest : public ::testing::Test, public WithCloudEnv, public Dispatching {
 protected:
  // The installation id kept by an earlier test belongs to another database.
  CloudDispatchTest() : Dispatching(env_.db()) { forget_install_id_for_test(); }
};

}  // namespace mirelo::test
