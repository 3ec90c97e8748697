#include "base/kill_point.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace mirelo {
namespace {

// Written once before any other thread starts, then only read.
std::string& armed() {
  static std::string name;
  return name;
}

}  // namespace

void arm_kill_point(std::string_view name) { armed() = name; }

void kill_point(std::string_view name) {
  if (armed().empty() || armed() != name) return;
  std::fflush(nullptr);
  ::kill(::getpid(), SIGKILL);
  _exit(137);  // not reached
}

}  // namespace mirelo
