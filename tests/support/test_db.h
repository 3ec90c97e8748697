// A fresh database with the base schema in its own temporary folder.  The secret
// key file goes to the same folder (XDG_CONFIG_HOME) and the machine id comes from
// a file the test controls, so secret settings never touch the real user's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace mirelo::test {

// Declared before a helper's connection, so it runs after that connection went
// back: closes the file's idle pooled connections.  What the helper (and the code
// before it) wrote is then in the file itself, with no log or shared-memory file
// beside it, as a program that ended leaves a database.
struct CloseIdleAtEnd {
  std::filesystem::path db;
  ~CloseIdleAtEnd();
};

class TestDb {
 public:
  TestDb();  // throws when the schema cannot be created
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  const std::filesystem::path& path() const { return db_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path key_file() const;

  // Pretends the database moved to another machine (or back).
  void set_machine_id(std::string_view id);

  // The stored text of an app_meta row, bypassing decryption; nullopt when unset.
  std::optional<std::string> raw_meta(std::string_view key) const;
  void put_raw_meta(std::string_view key, std::string_view value) const;

 private:
  TempDir dir_;
  EnvOverride config_home_;
  std::filesystem::path db_;
};

}  // namespace mirelo::test
