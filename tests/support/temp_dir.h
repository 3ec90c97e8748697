// Scoped test fixtures: a temporary folder, and an environment variable override.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirelo::test {

// A fresh folder under /tmp, removed with everything in it when this goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and puts back the earlier
// state, set or unset, when this goes away.  The environment is process-wide and
// not thread-safe: use it only while no other thread of the test reads it.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace mirelo::test
