/*
 * Answers the screens' requests about NPCs by looking up the active OC on each call and handing
 * its id to the database layer, so a switch of OC changes what the next call acts on. The contact
 * list alone runs without an OC. Promotion and seeding do more than pass a call on: both trim the
 * name, look it up among the OC's NPCs and create a profile when none is found. Errors come back
 * as text for the caller.
 */
#include "commands/npc/npc.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/persona.h"
#include "db/snapshot.h"
#include "npc/rules.h"

namespace mirelo {

namespace {

#include "commands/npc/npc_texts.inc"

// The marker is stored per OC, so each OC is seeded on its own.
constexpr std::string_view kConvergedKey = "npc_converged";
constexpr std::string_view kModes[] = {"manual", "semi-auto", "full-auto"};

}  // namespace

std::expected<std::string, std::string> get_npc_mode(const std::filesystem::path& db) {
  auto mode = get_meta(db, oc_meta_key(get_active_oc_id(db), kNpcModeKey));
  if (!mode) return std::unexpected(mode.error());
  // An OC without a stored mode gets the default; a failed read is returned as an error and not
  // hidden behind that default.
  return mode->value_or(std::string(kDefaultNpcMode));
}

std::expected<void, std::string> set_npc_mode(const std::filesystem::path& db, std::string_view mode) {
  // The comparison is exact, so "Manual" or " manual" is refused and nothing is written.
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    return std::unexpected(std::string(kBadModeText));
  return set_meta(db, oc_meta_key(get_active_oc_id(db), kNpcModeKey), mode);
}

std::expected<std::vector<NpcProfileView>, std::string> get_npc_profiles(const std::filesystem::path& db) {
  return list_oc_npcs(db, get_active_oc_id(db));
}

std::expected<std::vector<NpcContactView>, std::string> list_npc_contacts(const std::filesystem::path& db) {
  return list_npc_contacts_all(db);
}

std::expected<std::vector<NpcNpcRelView>, std::string> get_npc_npc_rels_cmd(const std::filesystem::path& db) {
  return list_npc_npc_rels(db, get_active_oc_id(db));
}

std::expected<void, std::string> add_npc_npc_rel_cmd(const std::filesystem::path& db, std::string_view npc_a_id,
                                                     std::string_view npc_b_id, std::string_view relation) {
  // Checked before the database is touched; after it, both ids must belong to the active OC, which
  // keeps relations from crossing OCs.
  if (npc_a_id == npc_b_id) return std::unexpected(std::string(kSelfRelationText));
  std::string oc = get_active_oc_id(db);
  for (std::string_view id : {npc_a_id, npc_b_id}) {
    auto owned = npc_exists_for_oc(db, oc, id);
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return std::unexpected(std::string(kNotOwnNpcText));
  }
  return insert_npc_npc_rel(db, oc, npc_a_id, npc_b_id, relation, "");
}

std::expected<void, std::string> update_npc_npc_rel_cmd(const std::filesystem::path& db, int64_t rel_id,
                                                        std::string_view relation) {
  return update_npc_npc_rel(db, get_active_oc_id(db), rel_id, relation);
}

std::expected<void, std::string> delete_npc_npc_rel_cmd(const std::filesystem::path& db, int64_t rel_id) {
  return delete_npc_npc_rel(db, get_active_oc_id(db), rel_id);
}

std::expected<std::vector<PendingNpcView>, std::string> get_pending_npcs_cmd(const std::filesystem::path& db) {
  return list_promotable_npcs(db, get_active_oc_id(db));
}

std::expected<void, std::string> promote_pending_npc(const std::filesystem::path& db, int64_t pending_id,
                                                     std::string_view name, std::string_view personality,
                                                     std::string_view role) {
  std::string_view trimmed = trim_ws(name);
  if (trimmed.empty()) return std::unexpected(std::string(kBlankNameText));
  std::string oc = get_active_oc_id(db);
  // An unknown entry is reported before the name lookup, so the two messages stay apart: no such
  // entry here, an entry already settled further down.
  auto exists = pending_npc_exists(db, oc, pending_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(std::string(kNoPendingText));

  // An NPC of that name is reused: the entry is pointed at its id, and the given personality and
  // role are not used. This branch returns before the active limit is applied, as it adds no NPC.
  auto known = find_npc_by_name(db, oc, trimmed);
  if (known && *known) {
    auto conn = open_db(db);
    if (!conn) return std::unexpected(conn.error());
    auto marked = mark_pending_promoted(*conn, oc, pending_id, (*known)->id);
    if (!marked) return std::unexpected(marked.error());
    if (!*marked) return std::unexpected(std::string(kPendingDoneText));
    return {};
  }

  // The marker, the profile and its relation state stand or fall together: an
  // entry never points at an NPC that was not written.
  NpcProfile profile{new_uuid_v4(), oc, std::string(trimmed), std::string(personality), std::string(role), "", true};
  // The profile's id is drawn before the transaction because the marker is written first and
  // already needs it. An entry that is no longer open ends the transaction with an error before
  // the profile is inserted.
  auto written = write_transaction(db, [&](Connection& conn) -> std::expected<void, std::string> {
    auto marked = mark_pending_promoted(conn, oc, pending_id, profile.id);
    if (!marked) return std::unexpected(marked.error());
    if (!*marked) return std::unexpected(std::string(kPendingDoneText));
    if (auto r = insert_npc_profile(conn, profile); !r) return r;
    return bump_npc_rel_state(conn, oc, profile.id, 0, 0, "");
  });
  if (!written) return written;

  // Runs after the commit, so an error from here on leaves the promotion stored. The database step
  // yields the image files to remove, which are deleted only once it has succeeded.
  auto files = deactivate_excess_npcs(db, oc, get_npc_max_active(db, oc).value_or(kDefaultNpcMaxActive));
  if (!files) return std::unexpected(files.error());
  remove_npc_images(db, *files, "promote_pending_npc");
  return {};
}

std::expected<void, std::string> dismiss_pending_npc(const std::filesystem::path& db, int64_t pending_id) {
  return mark_pending_dismissed(db, get_active_oc_id(db), pending_id);
}

std::expected<void, std::string> converge_npc_tracks(const std::filesystem::path& db) {
  std::string oc = get_active_oc_id(db);
  std::string flag_key = oc_meta_key(oc, kConvergedKey);
  auto flag = get_meta(db, flag_key);
  if (!flag) return std::unexpected(flag.error());
  if (*flag == "true") return {};

  std::vector<SeedNpc> seeds;
  if (auto persona = load_persona(db, oc); persona && *persona) seeds = read_seed_npcs((*persona)->npc_relationships);
  // Blank names go first, so a list holding nothing but blanks counts as empty and needs no
  // snapshot.
  std::erase_if(seeds, [](const SeedNpc& s) { return trim_ws(s.name).empty(); });
  if (seeds.empty()) return set_meta(db, flag_key, "true");

  // The snapshot must come before the first insert. If it fails, nothing has been added and the
  // flag stays unset, so a later call tries again.
  if (auto snap = pre_migration_snapshot(db); !snap)
    return std::unexpected(fmt::format(fmt::runtime(kSnapshotFailedText), snap.error()));

  for (const SeedNpc& seed : seeds) {
    std::string_view name = trim_ws(seed.name);
    // Looked up inside the loop, after the earlier inserts, so a name listed twice finds the NPC
    // its first entry created.
    auto known = find_npc_by_name(db, oc, name);
    if (!known) return std::unexpected(known.error());
    if (*known) continue;
    NpcProfile profile{new_uuid_v4(), oc, std::string(name), seed.personality, seed.relationship, "", true};
    if (auto r = insert_npc_profile(db, profile); !r) return r;
    // A view into the seed's own text, valid while seeds lives. A missing or blank experience
    // gives "", which still creates the relation state but no memory.
    std::string_view shared = trim_ws(seed.shared_experience ? std::string_view(*seed.shared_experience) : "");
    if (auto r = bump_npc_rel_state(db, oc, profile.id, 0, 0, shared); !r) return r;
    if (!shared.empty()) {
      if (auto r = insert_npc_memory(db, oc, profile.id, shared, "encounter"); !r) return r;
    }
  }
  // Set last: an error above leaves the flag unset, and the next call goes through the list again,
  // passing over the names already stored.
  return set_meta(db, flag_key, "true");
}

}  // namespace mirelo
