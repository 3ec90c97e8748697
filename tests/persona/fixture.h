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
#include "support/migrated_db.h"

namespace mirelo::test {

class PersonaDb : public MigratedDb {
 protected:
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
};

}  // namespace mirelo::test
