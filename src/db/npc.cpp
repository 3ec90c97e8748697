/*
 * Stores an OC's NPCs in SQLite and reads them back: profiles, their standing with the OC,
 * memories, relations between two NPCs, and names still waiting to become NPCs. A new name gathers
 * appearances in `npc_pending` until a caller dismisses it or inserts a profile and marks the row
 * promoted. From then on `last_seen_at` orders the profile lists and decides who is switched off
 * when an OC has more active NPCs than the limit passed in. Functions taking a path open a
 * connection for the call, often just to hand over to the form taking a `Connection`. No function
 * here begins a transaction, so a caller that needs several steps to stand or fall together must
 * hold one and use the `Connection` forms.
 */
#include "db/npc.h"

#include <charconv>

#include "base/json_read.h"
#include "base/text.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

// Runs a query over the OC's rows and reads every row with `read_row`.
template <class T, class ReadRow, class... Args>
std::expected<std::vector<T>, std::string> read_all(const std::filesystem::path& db, std::string_view sql,
                                                    ReadRow read_row, const Args&... args) {
  // The connection is declared before the statement, so the statement is destroyed first. The rows
  // are gathered into the vector before either goes away, so the result does not depend on them.
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<T>(*stmt, read_row);
}

// Drops the number of changed rows: an UPDATE or DELETE that matches nothing is a success. Callers
// that must know whether a row was hit use exec_bound themselves, as mark_pending_promoted does.
template <class... Args>
std::expected<void, std::string> run_one(Connection& conn, std::string_view sql, const Args&... args) {
  auto n = exec_bound(conn, sql, args...);
  if (!n) return std::unexpected(n.error());
  return {};
}

// The same for a single statement on a connection of its own.
template <class... Args>
std::expected<void, std::string> run_one(const std::filesystem::path& db, std::string_view sql, const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return run_one(*conn, sql, args...);
}

// Expects SQL that yields one number, as SELECT COUNT(*) does even when no row matches, so "not
// there" comes back as false and an error means that the query itself failed.
template <class... Args>
std::expected<bool, std::string> count_positive(const std::filesystem::path& db, std::string_view sql,
                                                const Args&... args) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto n = query_int(*conn, sql, args...);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Reads the text columns first..first+n-1 into `fields`.
std::expected<void, std::string> read_texts(const Statement& stmt, int first, std::string* const* fields,
                                            const char* const* names, int n) {
  // Stops at the first column that fails, leaving the earlier fields already filled; callers then
  // return the error and drop the half-read object.
  for (int i = 0; i < n; ++i) {
    auto v = read_text(stmt, first + i, names[i]);
    if (!v) return std::unexpected(v.error());
    *fields[i] = std::move(*v);
  }
  return {};
}

// The columns every NPC list selects, in this order.
constexpr std::string_view kViewColumns =
    "SELECT p.id, p.npc_name, p.personality, p.role, p.world_context, p.active, "
    "COALESCE(r.affinity, 50), COALESCE(r.tension, 0), COALESCE(r.last_event, '')";
// The LEFT JOIN keeps NPCs that have no relation row yet; the COALESCE defaults above then show
// affinity 50, tension 0 and no last event. 50 and 0 are also the starting values
// bump_npc_rel_state adds the first change to, so the two places must change together. The aliases
// `p` and `r` tie this text to kViewColumns.
constexpr std::string_view kViewJoin =
    " FROM npc_profiles p LEFT JOIN npc_rel_state r ON r.npc_id = p.id AND r.user_id = p.user_id";

// Reads by position: columns 0 to 8 must be those of kViewColumns in that order. A query that
// needs more columns has to append them from 9 on, as list_npc_contacts_all does.
std::expected<NpcProfileView, std::string> read_profile_view(const Statement& stmt) {
  NpcProfileView v;
  std::string* head[] = {&v.id, &v.npc_name, &v.personality, &v.role, &v.world_context};
  static constexpr const char* kHead[] = {"id", "npc_name", "personality", "role", "world_context"};
  if (auto r = read_texts(stmt, 0, head, kHead, 5); !r) return std::unexpected(r.error());
  auto active = read_int32(stmt, 5, "active");
  if (!active) return std::unexpected(active.error());
  auto affinity = read_int32(stmt, 6, "COALESCE(r.affinity, 50)");
  if (!affinity) return std::unexpected(affinity.error());
  auto tension = read_int32(stmt, 7, "COALESCE(r.tension, 0)");
  if (!tension) return std::unexpected(tension.error());
  auto last = read_text(stmt, 8, "COALESCE(r.last_event, '')");
  if (!last) return std::unexpected(last.error());
  v.active = *active != 0;
  v.affinity = *affinity;
  v.tension = *tension;
  v.last_event = std::move(*last);
  return v;
}

// Shared by both pending lists, whose SELECTs must therefore keep the order id, descriptor,
// appearance_count.
std::expected<PendingNpcView, std::string> read_pending(const Statement& stmt) {
  auto id = read_int64(stmt, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto descriptor = read_text(stmt, 1, "descriptor");
  if (!descriptor) return std::unexpected(descriptor.error());
  auto count = read_int32(stmt, 2, "appearance_count");
  if (!count) return std::unexpected(count.error());
  return PendingNpcView{*id, std::move(*descriptor), *count};
}

// The code point of one character as split_chars gives it; an ill-formed run
// reads as U+FFFD.
char32_t code_point(std::string_view ch) {
  // Plain char may be signed, in which case a byte such as 0xE3 would be negative and spoil the
  // comparisons and shifts below.
  auto b = [&](size_t i) { return static_cast<unsigned char>(ch[i]); };
  // In each case the length and the lead byte must agree before any further byte is read, so the
  // indexes stay inside `ch`.
  if (ch.size() == 1 && b(0) < 0x80) return b(0);
  if (ch.size() == 2 && (b(0) & 0xE0) == 0xC0) return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  // For example 「 is E3 80 8C: 0xE3 & 0x0F gives 3, shifted to 0x3000; 0x80 adds 0 and 0x8C adds
  // 0x0C, which makes 0x300C, a value is_name_punct lists.
  if (ch.size() == 3 && (b(0) & 0xF0) == 0xE0)
    return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (ch.size() == 4 && (b(0) & 0xF8) == 0xF0)
    return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
           (b(3) & 0x3F);
  // U+FFFD is not in is_name_punct, so an ill-formed run at the edge of a name stays there and
  // ends the stripping.
  return 0xFFFD;
}

// LIKE pattern text that matches `s` literally under ESCAPE '\'.
std::string escape_like(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The backslash needs escaping as well, or it would act on the character after it. The text
    // 5%_a becomes 5\%\_a.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Lenient by design of its result: text that does not parse as a list of SeedNpc gives an empty
// list, so a caller cannot tell it from an OC without seeds.
std::vector<SeedNpc> read_seed_npcs(std::string_view npc_relationships) {
  if (npc_relationships == "[]") return {};
  auto list = read_json<std::vector<SeedNpc>>(npc_relationships);
  if (!list) return {};
  return std::move(*list);
}

// The ASCII ranges cover every printable character but the space, digits and letters, so hyphen,
// underscore and full stop count as punctuation too. Beyond ASCII just the marks listed in the
// switch count. normalize_npc_name strips these from the ends of a name, so adding one here
// changes which lookups match.
bool is_name_punct(char32_t c) {
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
    return true;
  switch (c) {
    case 0x3001: case 0x3002:                              // 、。
    case 0x300C: case 0x300D: case 0x300E: case 0x300F:    // 「」『』
    case 0xFF01: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:  // ！，：；？
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:    // ‘’“”
      return true;
    default:
      return false;
  }
}

// Strips punctuation from both ends and leaves the inside alone: 「Li Wei」！ loses 「 in front, then
// ！ and 」 at the back, and gives "Li Wei" with its space.
std::string normalize_npc_name(std::string_view name) {
  auto chars = split_chars(trim_ws(name));
  size_t first = 0, last = chars.size();
  while (first < last && is_name_punct(code_point(chars[first]))) ++first;
  while (last > first && is_name_punct(code_point(chars[last - 1]))) --last;
  // Nothing but punctuation, or nothing at all: there is no first or last character to point at
  // below. find_npc_by_name takes the empty result as "no such NPC".
  if (first == last) return {};
  // Takes the span from the first kept character to the end of the last one. This relies on the
  // pieces of split_chars being adjacent views into `name`, not copies.
  const char* begin = chars[first].data();
  const char* end = chars[last - 1].data() + chars[last - 1].size();
  // Trimmed a second time because stripping can lay bare inner spaces: "( Ann )" is " Ann " once
  // the brackets are gone.
  return std::string(trim_ws(std::string_view(begin, end - begin)));
}

// Normalizes the name asked for but not the stored one, so a profile is found when its `npc_name`
// equals the normalized form. Inactive NPCs are found as well; the caller has to look at `active`.
// An empty key returns none without opening the database.
std::expected<std::optional<NpcProfile>, std::string> find_npc_by_name(const std::filesystem::path& db,
                                                                       std::string_view oc_id,
                                                                       std::string_view name) {
  std::string key = normalize_npc_name(name);
  if (key.empty()) return std::optional<NpcProfile>();
  auto rows = read_all<NpcProfile>(
      db,
      "SELECT id, user_id, npc_name, personality, role, world_context, active FROM npc_profiles "
      "WHERE user_id = ?1 AND npc_name = ?2 LIMIT 1",
      [](const Statement& stmt) -> std::expected<NpcProfile, std::string> {
        NpcProfile p;
        std::string* fields[] = {&p.id, &p.user_id, &p.npc_name, &p.personality, &p.role};
        static constexpr const char* kNames[] = {"id", "user_id", "npc_name", "personality", "role"};
        if (auto r = read_texts(stmt, 0, fields, kNames, 5); !r) return std::unexpected(r.error());
        // Has an empty text to fall back on, so unlike the five columns above it has no error to
        // pass on.
        p.world_context = read_text_or(stmt, 5, "");
        auto active = read_int32(stmt, 6, "active");
        if (!active) return std::unexpected(active.error());
        p.active = *active != 0;
        return p;
      },
      oc_id, std::string_view(key));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<NpcProfile>();
  return std::optional<NpcProfile>(std::move(rows->front()));
}

// Both the id and the OC must match, so another OC's NPC gives false. Inactive NPCs count as
// existing.
std::expected<bool, std::string> npc_exists_for_oc(const std::filesystem::path& db, std::string_view oc_id,
                                                   std::string_view npc_id) {
  return count_positive(db, "SELECT COUNT(*) FROM npc_profiles WHERE id = ?1 AND user_id = ?2", npc_id, oc_id);
}

// A row that breaks a uniqueness constraint is skipped by OR IGNORE and still reported as success,
// with the stored profile left as it was. A caller that needs to know which profile is in the
// table must read it back. `p.active` is not written: a new row takes the column's default.
std::expected<void, std::string> insert_npc_profile(Connection& conn, const NpcProfile& p) {
  auto n = exec_bound(conn,
                      "INSERT OR IGNORE INTO npc_profiles (id, user_id, npc_name, personality, role, world_context, "
                      "last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP)",
                      std::string_view(p.id), std::string_view(p.user_id), std::string_view(p.npc_name),
                      std::string_view(p.personality), std::string_view(p.role), std::string_view(p.world_context));
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<void, std::string> insert_npc_profile(const std::filesystem::path& db, const NpcProfile& p) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_npc_profile(*conn, p);
}

// Moves the NPC to the front of the recent lists and to the back of the queue in
// deactivate_excess_npcs. It does not switch an inactive NPC on again.
std::expected<void, std::string> touch_npc_last_seen(Connection& conn, std::string_view npc_id) {
  return run_one(conn, "UPDATE npc_profiles SET last_seen_at = CURRENT_TIMESTAMP WHERE id = ?1", npc_id);
}

std::expected<void, std::string> touch_npc_last_seen(const std::filesystem::path& db, std::string_view npc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return touch_npc_last_seen(*conn, npc_id);
}

// Creates the relation row on the first call and adjusts it afterwards, holding both values within
// 0 to 100. A first bump of +10 affinity and -5 tension stores 60 and 0; a later -70 affinity
// takes 60 to 0, not to -10. What lies beyond a bound is lost, so the opposite change does not
// restore the old value. `last_event` is replaced each time, even by an empty text.
std::expected<void, std::string> bump_npc_rel_state(Connection& conn, std::string_view oc_id,
                                                    std::string_view npc_id, int32_t affinity_delta,
                                                    int32_t tension_delta, std::string_view event) {
  // ON CONFLICT needs a unique index or key on exactly (user_id, npc_id); SQLite rejects the
  // statement without one. In the UPDATE part the bare names `affinity` and `tension` mean the
  // stored values, which is why the new row's VALUES need the starting numbers spelled out.
  auto n = exec_bound(conn,
                      "INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) "
                      "VALUES (?1, ?2, MAX(0, MIN(100, 50 + ?3)), MAX(0, MIN(100, 0 + ?4)), ?5) "
                      "ON CONFLICT(user_id, npc_id) DO UPDATE SET "
                      "affinity = MAX(0, MIN(100, affinity + ?3)), tension = MAX(0, MIN(100, tension + ?4)), "
                      "last_event = ?5, updated_at = CURRENT_TIMESTAMP",
                      oc_id, npc_id, int64_t{affinity_delta}, int64_t{tension_delta}, event);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<void, std::string> bump_npc_rel_state(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view npc_id, int32_t affinity_delta,
                                                    int32_t tension_delta, std::string_view event) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return bump_npc_rel_state(*conn, oc_id, npc_id, affinity_delta, tension_delta, event);
}

// A plain insert that does not look for an equal memory first.
std::expected<void, std::string> insert_npc_memory(Connection& conn, std::string_view oc_id, std::string_view npc_id,
                                                   std::string_view summary, std::string_view event_type) {
  return run_one(conn,
                 "INSERT INTO npc_memories (user_id, npc_id, event_summary, event_type) VALUES (?1, ?2, ?3, ?4)",
                 oc_id, npc_id, summary, event_type);
}

std::expected<void, std::string> insert_npc_memory(const std::filesystem::path& db, std::string_view oc_id,
                                                   std::string_view npc_id, std::string_view summary,
                                                   std::string_view event_type) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_npc_memory(*conn, oc_id, npc_id, summary, event_type);
}

// At most the eight active NPCs seen last; inactive ones are left out, which sets this apart from
// list_oc_npcs.
std::expected<std::vector<NpcProfileView>, std::string> list_recent_active_npcs(const std::filesystem::path& db,
                                                                                 std::string_view oc_id) {
  // The joined SQL is a temporary that lives until read_all returns, and by then all rows have
  // been read, so passing it on as a view is fine.
  return read_all<NpcProfileView>(db,
                                  std::string(kViewColumns) + std::string(kViewJoin) +
                                      " WHERE p.user_id = ?1 AND p.active = 1 ORDER BY p.last_seen_at DESC LIMIT 8",
                                  read_profile_view, oc_id);
}

// Inactive NPCs are listed too, after the active ones. It prepares its own statement because
// read_all opens a second connection, which would not see changes the caller's transaction has yet
// to commit.
std::expected<std::vector<NpcProfileView>, std::string> list_oc_npcs(Connection& conn, std::string_view oc_id) {
  auto stmt = prepare_bound(conn,
                            std::string(kViewColumns) + std::string(kViewJoin) +
                                " WHERE p.user_id = ?1 ORDER BY p.active DESC, p.last_seen_at DESC",
                            oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<NpcProfileView>(*stmt, read_profile_view);
}

std::expected<std::vector<NpcProfileView>, std::string> list_oc_npcs(const std::filesystem::path& db,
                                                                      std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return list_oc_npcs(*conn, oc_id);
}

// Covers the active NPCs of all OCs, so it binds no parameter. The LEFT JOINs keep an NPC whose OC
// is not in the registry, with an empty OC name, or whose OC has no world. The extra columns stand
// between kViewColumns and kViewJoin to keep the shared positions 0 to 8 unchanged.
std::expected<std::vector<NpcContactView>, std::string> list_npc_contacts_all(const std::filesystem::path& db) {
  return read_all<NpcContactView>(
      db,
      std::string(kViewColumns) +
          ", p.user_id, COALESCE(o.display_name, ''), o.world_id, w.name" + std::string(kViewJoin) +
          " LEFT JOIN oc_registry o ON o.oc_id = p.user_id LEFT JOIN worlds w ON w.world_id = o.world_id"
          " WHERE p.active = 1 ORDER BY p.last_seen_at DESC",
      [](const Statement& stmt) -> std::expected<NpcContactView, std::string> {
        auto v = read_profile_view(stmt);
        if (!v) return std::unexpected(v.error());
        // Filled by position, so the order must follow the members of NpcContactView. Affinity and
        // tension stand side by side, and swapping them would still compile.
        NpcContactView c{std::move(v->id),          std::move(v->npc_name),   std::move(v->personality),
                         std::move(v->role),        std::move(v->world_context), v->affinity,
                         v->tension,                std::move(v->last_event), v->active};
        auto oc = read_text(stmt, 9, "user_id");
        if (!oc) return std::unexpected(oc.error());
        auto name = read_text(stmt, 10, "COALESCE(o.display_name, '')");
        if (!name) return std::unexpected(name.error());
        c.oc_id = std::move(*oc);
        c.oc_name = std::move(*name);
        // These two stay optional, unlike the OC's name, so that "no world" remains distinct from
        // a world with an empty name.
        c.world_id = read_optional_text(stmt, 11);
        c.world_name = read_optional_text(stmt, 12);
        return c;
      });
}

// Accepts digits with an optional leading plus and brings the number into 4 to 20: "+6" gives 6,
// "0" gives 4, "99" gives 20. Anything else, such as an empty text, "-5" or " 12", gives the
// default, not the nearest bound.
uint32_t parse_npc_max_active(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars does not take a leading plus, so it is removed by hand; a lone "+" then counts
  // as empty.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultNpcMaxActive;
  for (char c : digits)
    if (c < '0' || c > '9') return kDefaultNpcMaxActive;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With digits alone left, this is reached when the number does not fit 64 bits. Such a text
  // yields the default, though a merely large number yields 20.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return kDefaultNpcMaxActive;
  if (value < 4) return 4;
  if (value > 20) return 20;
  return static_cast<uint32_t>(value);
}

// No stored setting and an unreadable one both give the default; an error means the lookup failed.
std::expected<uint32_t, std::string> get_npc_max_active(const std::filesystem::path& db, std::string_view oc_id) {
  auto value = get_meta(db, oc_meta_key(oc_id, kNpcMaxActiveKey));
  if (!value) return std::unexpected(value.error());
  if (!*value) return kDefaultNpcMaxActive;
  return parse_npc_max_active(**value);
}

std::expected<std::vector<std::string>, std::string> deactivate_excess_npcs(const std::filesystem::path& db,
                                                                            std::string_view oc_id, uint32_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return deactivate_excess_npcs(*conn, oc_id, limit);
}

// Switches off the active NPCs seen longest ago until `limit` remain, and returns the picture
// files their styles named. It removes just the database rows, so the files are left to the
// caller. An error loses the list of names gathered so far and leaves earlier steps to the
// caller's transaction, if it holds one.
std::expected<std::vector<std::string>, std::string> deactivate_excess_npcs(Connection& conn, std::string_view oc_id,
                                                                            uint32_t limit) {
  auto count = query_int(conn, "SELECT COUNT(*) FROM npc_profiles WHERE user_id = ?1 AND active = 1", oc_id);
  if (!count) return std::unexpected(count.error());
  std::vector<std::string> images;
  // Also guards the LIMIT below: SQLite reads a negative LIMIT as no limit, so with 5 active and a
  // limit of 8 the value -3 would select all five.
  if (*count <= int64_t{limit}) return images;

  // With 11 active and a limit of 8 this picks the 3 oldest. CURRENT_TIMESTAMP has whole seconds,
  // so ties are common; `rowid` settles them in favour of the later row.
  auto ids_stmt = prepare_bound(conn,
                                "SELECT id FROM npc_profiles WHERE user_id = ?1 AND active = 1 "
                                "ORDER BY last_seen_at ASC, rowid ASC LIMIT ?2",
                                oc_id, *count - int64_t{limit});
  if (!ids_stmt) return std::unexpected(ids_stmt.error());
  // All ids are read before the first change, so the loop does not update `active` while a query
  // that filters on it is still being stepped.
  auto ids = collect_rows<std::string>(*ids_stmt, [](const Statement& s) { return read_text(s, 0, "id"); });
  if (!ids) return std::unexpected(ids.error());

  for (const std::string& id : *ids) {
    // Must come before the DELETE, which removes the row holding the file name. An NPC with no
    // style row or an empty name adds nothing to the result, so the list can be shorter than the
    // number switched off.
    auto image = prepare_bound(conn,
                               "SELECT image_file FROM rel_node_style WHERE node_type='npc' AND node_id=?1 "
                               "AND image_file != ''",
                               std::string_view(id));
    if (!image) return std::unexpected(image.error());
    auto row = image->step();
    if (!row) return std::unexpected(row.error());
    if (*row) images.push_back(image->column_text(0));
    if (auto r = exec_bound(conn, "DELETE FROM rel_node_style WHERE node_type='npc' AND node_id=?1",
                            std::string_view(id));
        !r)
      return std::unexpected(r.error());
    // The profile itself stays, as do its memories and relations; it merely drops out of the
    // queries that ask for active NPCs.
    if (auto r = exec_bound(conn, "UPDATE npc_profiles SET active = 0 WHERE id = ?1", std::string_view(id)); !r)
      return std::unexpected(r.error());
  }
  return images;
}

// ---- Pending NPCs

std::expected<void, std::string> record_pending_npc(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view name, int64_t event_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return record_pending_npc(*conn, oc_id, name, event_id);
}

// Counts one more appearance when an open row's descriptor contains the name or the name contains
// the descriptor, else adds a row. With "old baker" stored, both "baker" and "the old baker" raise
// its count, and the stored wording stays. Rows already promoted or dismissed are not matched, so
// such a name starts a new row. If several open rows match, the query does not say which one is
// taken.
std::expected<void, std::string> record_pending_npc(Connection& conn, std::string_view oc_id, std::string_view name,
                                                    int64_t event_id) {
  std::string escaped = escape_like(name);
  // The name is bound twice: escaped as ?2, where it is the pattern, and raw as ?3, where it is
  // the text searched. The descriptor is the pattern in the second test and is escaped in SQL, the
  // backslash first; done later, it would double the backslashes just added before % and _.
  // SQLite's LIKE ignores ASCII case by default.
  auto found = prepare_bound(
      conn,
      "SELECT id FROM npc_pending WHERE user_id = ?1 AND promoted_to IS NULL AND ("
      "descriptor LIKE '%' || ?2 || '%' ESCAPE '\\' OR "
      "?3 LIKE '%' || REPLACE(REPLACE(REPLACE(descriptor, '\\', '\\\\'), '%', '\\%'), '_', '\\_') || '%' "
      "ESCAPE '\\') LIMIT 1",
      oc_id, std::string_view(escaped), name);
  if (!found) return std::unexpected(found.error());
  auto row = found->step();
  if (!row) return std::unexpected(row.error());
  std::expected<int64_t, std::string> n;
  if (*row) {
    int64_t id = found->column_int64(0);
    n = exec_bound(conn,
                   "UPDATE npc_pending SET appearance_count = appearance_count + 1, last_event_id = ?1 WHERE id = ?2",
                   event_id, id);
  } else {
    // The first event is also the last one so far, hence ?3 twice. The count is left to the
    // column's default, and `first_event_id` is not touched by later appearances.
    n = exec_bound(conn,
                   "INSERT INTO npc_pending (user_id, descriptor, first_event_id, last_event_id) "
                   "VALUES (?1, ?2, ?3, ?3)",
                   oc_id, name, event_id);
  }
  if (!n) return std::unexpected(n.error());
  return {};
}

// Open rows alone: any value in `promoted_to`, an NPC id or 'dismissed', takes a row off this list
// and the next.
std::expected<std::vector<PendingNpcView>, std::string> list_pending_npcs(const std::filesystem::path& db,
                                                                          std::string_view oc_id) {
  return read_all<PendingNpcView>(db,
                                  "SELECT id, descriptor, appearance_count FROM npc_pending "
                                  "WHERE user_id = ?1 AND promoted_to IS NULL ORDER BY appearance_count DESC",
                                  read_pending, oc_id);
}

// The open rows whose count has reached 2, most frequent first; a name below that shows up in
// list_pending_npcs alone.
std::expected<std::vector<PendingNpcView>, std::string> list_promotable_npcs(const std::filesystem::path& db,
                                                                             std::string_view oc_id) {
  return read_all<PendingNpcView>(db,
                                  "SELECT id, descriptor, appearance_count FROM npc_pending "
                                  "WHERE user_id = ?1 AND promoted_to IS NULL AND appearance_count >= 2 "
                                  "ORDER BY appearance_count DESC",
                                  read_pending, oc_id);
}

// Does not look at `promoted_to`, so a row already promoted or dismissed still exists here.
// Whether it is still open is settled by mark_pending_promoted.
std::expected<bool, std::string> pending_npc_exists(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t pending_id) {
  return count_positive(db, "SELECT COUNT(*) FROM npc_pending WHERE id = ?1 AND user_id = ?2", pending_id, oc_id);
}

// Keeps the row and puts the word 'dismissed' where a promotion would store the NPC's id. An id
// that is not this OC's changes nothing and is no error.
std::expected<void, std::string> mark_pending_dismissed(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t pending_id) {
  return run_one(db, "UPDATE npc_pending SET promoted_to = 'dismissed' WHERE id = ?1 AND user_id = ?2", pending_id,
                 oc_id);
}

// The IS NULL test and the write are one statement, so of two promotions of the same row the first
// gets true and the second false, and the stored NPC id is not overwritten. False also stands for
// an unknown id or another OC's row. Taking the caller's connection lets it share a transaction
// with insert_npc_profile.
std::expected<bool, std::string> mark_pending_promoted(Connection& conn, std::string_view oc_id, int64_t pending_id,
                                                       std::string_view npc_id) {
  auto n = exec_bound(conn,
                      "UPDATE npc_pending SET promoted_to = ?1 WHERE id = ?2 AND user_id = ?3 AND promoted_to IS NULL",
                      npc_id, pending_id, oc_id);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// ---- Relations between two NPCs

std::expected<void, std::string> insert_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view npc_a, std::string_view npc_b,
                                                    std::string_view relation, std::string_view source_event) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return insert_npc_npc_rel(*conn, oc_id, npc_a, npc_b, relation, source_event);
}

// Stores the pair with the smaller id first, so (a, b) and (b, a) give the same row values
// whichever way round the caller names them. The order is by bytes, not by number: "n10" comes
// before "n9" because '1' is less than '9'. A row that breaks a uniqueness constraint is skipped
// and reported as success; to change an existing relation's text use update_npc_npc_rel.
std::expected<void, std::string> insert_npc_npc_rel(Connection& conn, std::string_view oc_id, std::string_view npc_a,
                                                    std::string_view npc_b, std::string_view relation,
                                                    std::string_view source_event) {
  // string_view compares bytes as unsigned chars, the shorter first on a common prefix.
  if (npc_b < npc_a) std::swap(npc_a, npc_b);
  return run_one(conn,
                 "INSERT OR IGNORE INTO npc_npc_rel (user_id, npc_a_id, npc_b_id, relation, source_event) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                 oc_id, npc_a, npc_b, relation, source_event);
}

// Addresses the row by its own id, so the order of the pair does not matter here. The OC condition
// keeps one OC from changing another's relation; no match is still a success.
std::expected<void, std::string> update_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t rel_id, std::string_view relation) {
  return run_one(db, "UPDATE npc_npc_rel SET relation = ?1 WHERE id = ?2 AND user_id = ?3", relation, rel_id, oc_id);
}

// Like the update, succeeds when the OC has no such relation, so deleting twice is no error.
std::expected<void, std::string> delete_npc_npc_rel(const std::filesystem::path& db, std::string_view oc_id,
                                                    int64_t rel_id) {
  return run_one(db, "DELETE FROM npc_npc_rel WHERE id = ?1 AND user_id = ?2", rel_id, oc_id);
}

// The inner joins leave out a relation when either profile is missing, while inactive NPCs stay
// in. The query sets no order, so callers should not rely on one.
std::expected<std::vector<NpcNpcRelView>, std::string> list_npc_npc_rels(const std::filesystem::path& db,
                                                                          std::string_view oc_id) {
  return read_all<NpcNpcRelView>(
      db,
      "SELECT r.id, a.npc_name, b.npc_name, r.npc_a_id, r.npc_b_id, r.relation "
      "FROM npc_npc_rel r "
      "JOIN npc_profiles a ON r.npc_a_id = a.id "
      "JOIN npc_profiles b ON r.npc_b_id = b.id "
      "WHERE r.user_id = ?1",
      [](const Statement& stmt) -> std::expected<NpcNpcRelView, std::string> {
        NpcNpcRelView v;
        auto id = read_int64(stmt, 0, "id");
        if (!id) return std::unexpected(id.error());
        v.id = *id;
        // Matches columns 1 to 5 of the SELECT, where both names come before both ids; column 0 is
        // the numeric id read above.
        std::string* fields[] = {&v.npc_a_name, &v.npc_b_name, &v.npc_a_id, &v.npc_b_id, &v.relation};
        static constexpr const char* kNames[] = {"npc_a_name", "npc_b_name", "npc_a_id", "npc_b_id", "relation"};
        if (auto r = read_texts(stmt, 1, fields, kNames, 5); !r) return std::unexpected(r.error());
        return v;
      },
      oc_id);
}

}  // namespace mirelo
