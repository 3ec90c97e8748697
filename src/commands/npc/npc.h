// The NPC commands of the active OC: its generation mode, its NPCs and a contact
// list across all OCs, relations between two NPCs, the pending people to name or
// ignore, the one-time seeding from the persona's list, and the model reading of
// a free-text description of people.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/npc.h"

namespace mirelo {

std::expected<std::string, std::string> get_npc_mode(const std::filesystem::path& db);
// Only "manual", "semi-auto" or "full-auto", exactly.
std::expected<void, std::string> set_npc_mode(const std::filesystem::path& db, std::string_view mode);

std::expected<std::vector<NpcProfileView>, std::string> get_npc_profiles(const std::filesystem::path& db);
std::expected<std::vector<NpcContactView>, std::string> list_npc_contacts(const std::filesystem::path& db);

std::expected<std::vector<NpcNpcRelView>, std::string> get_npc_npc_rels_cmd(const std::filesystem::path& db);
// Two different NPCs of the active OC; an existing pair (either order) stays as it is.
std::expected<void, std::string> add_npc_npc_rel_cmd(const std::filesystem::path& db, std::string_view npc_a_id,
                                                     std::string_view npc_b_id, std::string_view relation);
std::expected<void, std::string> update_npc_npc_rel_cmd(const std::filesystem::path& db, int64_t rel_id,
                                                        std::string_view relation);
std::expected<void, std::string> delete_npc_npc_rel_cmd(const std::filesystem::path& db, int64_t rel_id);

std::expected<std::vector<PendingNpcView>, std::string> get_pending_npcs_cmd(const std::filesystem::path& db);

// Names an open pending entry: points it at the OC's NPC of that (normalised)
// name, or creates the NPC with its relation state in the same transaction as
// the marker; then applies the active limit.
std::expected<void, std::string> promote_pending_npc(const std::filesystem::path& db, int64_t pending_id,
                                                     std::string_view name, std::string_view personality,
                                                     std::string_view role);
std::expected<void, std::string> dismiss_pending_npc(const std::filesystem::path& db, int64_t pending_id);

// Once per OC: after a snapshot of the database, an NPC for every person of the
// persona's list whose name is not an NPC yet.
std::expected<void, std::string> converge_npc_tracks(const std::filesystem::path& db);

// The model's list of people in `text` as compact JSON with sorted keys; elements
// with an AI phrase in one of the four texts are left out.
std::expected<std::string, std::string> parse_npc_text(const std::filesystem::path& db, std::string_view text);

// The reply's JSON value cut from `open` to `close` (the whole reply without
// them); "解析结果不是合法JSON" when it does not read.  Shared by the parse
// commands.
std::expected<Json, std::string> read_parse_reply(std::string_view reply, char open, char close);

// One model call of a parse command (0.3, kind "life") with the parser's system
// text and `lines` joined by line feeds, a line feed and `text` as the user message.
std::expected<std::string, std::string> call_parse_model(const std::filesystem::path& db,
                                                         const std::vector<std::string_view>& lines,
                                                         std::string_view text, uint32_t max_tokens);

}  // namespace mirelo
