// A private X server (Xvfb) for one test: started with -displayfd so that no
// display number is guessed, and killed when this goes away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mirelo::test {

class PrivateXServer {
 public:
  // Starts Xvfb with one screen of the given size; running() is false when Xvfb
  // is not installed or did not start (the log says why).
  explicit PrivateXServer(const std::string& screen = "1920x1080x24");
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::filesystem::path log_;
};

// The full path of a program found on PATH.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace mirelo::test
