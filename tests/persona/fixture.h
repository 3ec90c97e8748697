// A database at the current schema version in a temporary data folder, and a few
// helpers to create OCs and look at rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/persona/crud.h"
#include "migrations/runner.h"
#include "support/migration_db.h"
#include "db/schema.h"
#include "support/temp_dir.h"

namespace mirelo::test {

class PersonaDb : public ::testing::Test {
 protected:
  PersonaDb() : db_(dir_.path() / "mirelo.db") { std::filesystem::copy_file(migrated_template(), db_); }

  const std::filesystem::path& db() const { return db_; }
  std::filesystem::path data_dir() const { return dir_.path(); }

  void sql(std::string_view text) const { exec(db(), text); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }

  // Creates an OC through create_oc and returns its id.
  std::string make_oc(const std::string& name, std::optional<std::string> world_id = std::nullopt) const {
    auto id = create_oc(db(), CreateOcArgs{name, "温柔", "", "", std::move(world_id)});
    if (!id) throw std::runtime_error("create_oc: " + id.error());
    return id->get<std::string>();
  }
  std::string world_of(const std::string& oc_id) const {
    return text("SELECT world_id FROM oc_registry WHERE oc_id = '" + oc_id + "'").value_or("<none>");
  }
  void set_active(const std::string& oc_id) const {
    sql("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', '" + oc_id + "')");
  }

 private:
  TempDir dir_;
  std::filesystem::path db_;
};

}  // namespace mirelo::test
