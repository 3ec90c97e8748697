// A test fixture with a database at the current schema version: a copy of the
// migrated template per test, and small SQL helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {

class MigratedDb : public ::testing::Test {
 protected:
  MigratedDb() : db_(dir_.path() / "mirelo.db") { std::filesystem::copy_file(migrated_template(), db_); }

  const std::filesystem::path& db() const { return db_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  void sql(std::string_view text) const { exec(db(), text); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }

 private:
  TempDir dir_;
  std::filesystem::path db_;
};

}  // namespace mirelo::test
