// Worlds: the settings that OCs share.  An OC belongs to the world its registry
// row names; a world has no owner column of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "db/connection.h"

namespace mirelo {

struct World {
  std::string world_id;
  std::string name;
  std::string world_type;
  std::string world_description;
  std::string shared_setting;
};

inline constexpr size_t kMaxWorldNameChars = 50;

// {"world_id","name","world_type","world_description","shared_setting"}.
Json to_json(const World& world);
Json to_json(const std::vector<World>& worlds);

// Reads a row of the world column list; any NULL column fails the read.
std::expected<World, std::string> read_world_row(const Statement& stmt);

// Oldest first, ties by id.
std::expected<std::vector<World>, std::string> list_worlds_db(const std::filesystem::path& db);
std::expected<std::optional<World>, std::string> get_world(const std::filesystem::path& db,
                                                           std::string_view world_id);
std::expected<std::optional<World>, std::string> get_world(Connection& conn, std::string_view world_id);

// Fails with "世界不存在: {}" (the id) unless the world has a row.  Writers of
// rows that belong to a world call it inside their transaction.
std::expected<void, std::string> require_world(Connection& conn, std::string_view world_id);

// Stores the trimmed name, cut to 50 characters; a blank name is refused
// ("世界名不能为空") and an unknown world fails with the no-rows error.
std::expected<void, std::string> rename_world_db(const std::filesystem::path& db,
                                                 std::string_view world_id, std::string_view name);

// Points the OC's registry row at the world: "世界不存在: {}" for an unknown
// world, the no-rows error for an unknown OC.
std::expected<void, std::string> set_oc_world_db(const std::filesystem::path& db,
                                                 std::string_view oc_id, std::string_view world_id);

// The world id the OC's registry row names (not checked to exist); none for no
// row or NULL.
std::expected<std::optional<std::string>, std::string> get_oc_world_id(const std::filesystem::path& db,
                                                                       std::string_view oc_id);

// Deletes the worlds row when no registry row names it; true when a row went.
// The world's graph and map are the caller's to remove.
std::expected<bool, std::string> delete_world_if_unused(const std::filesystem::path& db,
                                                        std::string_view world_id);

}  // namespace mirelo
