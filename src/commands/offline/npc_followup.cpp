/*
 * Walks the events in order and turns the NPC name each one carries into database writes, then
 * looks for snapshot NPCs that share an event and asks the model how they relate. Model calls are
 * made outside the write transactions, so a slow answer holds no lock. Each step returns a bool
 * that says only whether the OC still exists: a failed call or an unreadable reply is logged and
 * the walk goes on. The relation step comes last and is not reached once a step has found the OC
 * gone.
 */
#include "commands/offline/npc_followup.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "base/log.h"
#include "base/random.h"
#include "db/oc_registry.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"
#include "npc/rules.h"

namespace mirelo {

namespace {

#include "commands/offline/npc_texts.inc"

// Stands in when an event carries no type. rel_deltas has no entry for it, so such an event is
// remembered but moves no score.
constexpr std::string_view kDefaultKind = "encounter";
constexpr std::string_view kNpcTag = "npc";
constexpr std::string_view kRelTag = "npc_rel";

struct RelDeltas {
  int32_t affinity = 0;
  int32_t tension = 0;
};

// An unlisted kind, "encounter" among them, falls through to zero shifts; the caller still records
// the event text and the memory.
RelDeltas rel_deltas(std::string_view kind) {
  if (kind == "gift") return {10, -5};
  if (kind == "favor") return {5, 0};
  if (kind == "gossip") return {2, 0};
  if (kind == "conflict") return {0, 15};
  return {};
}

// The profile prompt and the relation prompt both come through here, so a changed setting affects
// both.
std::expected<std::string, std::string> ask_model(const std::filesystem::path& db, std::string_view system,
                                                  std::string user) {
  return call_chat_api_text(db, {{"system", std::string(system)}, {"user", std::move(user)}}, 0.3, 200,
                            RequestKind::Life);
}

// The OC may be deleted while the follow-up waits on the model: each step's
// writes share one transaction with the look at the registry.  False, after
// the one line, once she is gone; other failures are the body's to ignore.
bool write_for_oc(const OfflineNpcInput& in, std::string_view tag, const std::function<void(Connection&)>& body) {
  // Success is returned whatever happened inside the body, so one failed statement there does not
  // fail the others.
  auto written = write_while_oc_exists(in.db, in.oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    body(conn);
    return {};
  });
  return !ends_for_gone_oc(written, tag, in.oc_id);
}

// The JSON of a reply: its `open` … `close` span, or the whole text.
template <class T>
std::expected<T, std::string> read_reply(std::string_view reply, char open, char close) {
  // A reply without such a span still goes to read_json, so the caller has a single failure path
  // for missing and malformed JSON.
  return read_json<T>(extract_json_span(reply, open, close).value_or(reply));
}

// Each step below gives false once the OC is gone: the follow-up then ends.

bool update_known_npc(const OfflineNpcInput& in, const NpcProfile& npc, const OfflineEventV2& event,
                      std::string_view kind) {
  const RelDeltas d = rel_deltas(kind);
  const bool live = write_for_oc(in, kNpcTag, [&](Connection& conn) {
    (void)touch_npc_last_seen(conn, npc.id);
    (void)bump_npc_rel_state(conn, in.oc_id, npc.id, d.affinity, d.tension, event.event_text);
    (void)insert_npc_memory(conn, in.oc_id, npc.id, event.event_text, kind);
  });
  if (!live) return false;
  // The signs are formatted first because the runtime template receives ready strings: a gift
  // gives "+10" and "-5", a zero shift reads "+0".
  log_info("npc", "{}",
           fmt::format(fmt::runtime(kKnownNpcLine), npc.npc_name, fmt::format("{:+}", d.affinity),
                       fmt::format("{:+}", d.tension)));
  return true;
}

bool record_pending(const OfflineNpcInput& in, const std::string& name) {
  if (!write_for_oc(in, kNpcTag, [&](Connection& conn) { (void)record_pending_npc(conn, in.oc_id, name, 0); }))
    return false;
  log_info("npc", "{}", fmt::format(fmt::runtime(kSemiAutoLine), name));
  return true;
}

// Gives true even when the default NPC could not be stored, because only a missing OC may end the
// loop.
bool create_fallback_npc(const OfflineNpcInput& in, const std::string& name, const OfflineEventV2& event,
                         std::string_view kind) {
  return !ends_for_gone_oc(create_default_npc(in.db, in.oc_id, name, event.event_text, kind), kNpcTag, in.oc_id);
}

// "full-auto": a profile written by the model, or the default NPC when none
// can be had.
bool create_generated_npc(const OfflineNpcInput& in, const std::string& name, const OfflineEventV2& event,
                          std::string_view kind) {
  const std::string_view world = in.world_description.empty() ? kDefaultWorld : in.world_description;
  std::string user =
      fmt::format("{}{}{}\"{}\"{}{}{}\n{}\n{}", kProfileNamePrefix, name, kProfileInEvent, event.event_text,
                  kProfileWorldOpen, world, kProfileWorldClose, kProfileFormat, kOnlyJson);
  // Saves a model request for an OC already deleted. It cannot replace the look inside
  // write_for_oc, since she may also vanish while the reply is awaited.
  if (oc_gone(in.db, in.oc_id, kNpcTag)) return false;
  auto reply = ask_model(in.db, kProfileSystem, std::move(user));
  if (!reply) {
    log_error("npc", "{}", fmt::format(fmt::runtime(kProfileFailedLine), reply.error()));
    return create_fallback_npc(in, name, event, kind);
  }
  auto gen = read_reply<NpcGen>(*reply, '{', '}');
  if (!gen) {
    log_error("npc", "{}", kProfileParseFailedLine);
    return create_fallback_npc(in, name, event, kind);
  }
  // Unlike the two failures above, a match here stores nothing, not even the default NPC. The
  // answer is true because the OC still exists and the next event should be handled.
  if (contains_ai_phrase(name) || contains_ai_phrase(gen->personality) || contains_ai_phrase(gen->role)) {
    log_error("npc", "{}", fmt::format(fmt::runtime(kProfileBlacklistedLine), name));
    return true;
  }
  // The id is made here, before any write, because the relation state and the memory below must
  // point to the same profile.
  const NpcProfile profile{new_uuid_v4(), in.oc_id, name, gen->personality, gen->role, gen->world_context.value_or(""),
                           true};
  const uint32_t limit = get_npc_max_active(in.db, in.oc_id).value_or(kDefaultNpcMaxActive);
  std::vector<std::string> pictures;
  // The profile goes in first and the limit is enforced last, so the newcomer counts toward it.
  // Her scores get zero shifts: the event's kind reaches only the memory, so even a "gift" does
  // not add its 10 here.
  const bool live = write_for_oc(in, kNpcTag, [&](Connection& conn) {
    (void)insert_npc_profile(conn, profile);
    (void)bump_npc_rel_state(conn, in.oc_id, profile.id, 0, 0, event.event_text);
    (void)insert_npc_memory(conn, in.oc_id, profile.id, event.event_text, kind);
    pictures = enforce_npc_limit(conn, in.oc_id, limit);
  });
  if (!live) return false;
  // Deleted files cannot be rolled back, so they wait until the transaction has ended.
  remove_npc_images(in.db, pictures, "npc");
  log_info("npc", "{}", fmt::format(fmt::runtime(kFullAutoCreatedLine), name, gen->role));
  return true;
}

// The pointers lead into the input's npcs, so a pair must not outlive that vector or survive a
// change to it; the event text is a copy.
struct NpcPair {
  const NpcProfileView* a;
  const NpcProfileView* b;
  std::string event_text;
};

bool same_pair(std::string_view a1, std::string_view b1, std::string_view a2, std::string_view b2) {
  return (a1 == a2 && b1 == b2) || (a1 == b2 && b1 == a2);
}

// Pairs of snapshot NPCs named together in an event, not yet related, each once.
std::vector<NpcPair> collect_pairs(const OfflineNpcInput& in) {
  std::vector<NpcPair> pairs;
  for (const OfflineEventV2& event : in.events) {
    std::vector<const NpcProfileView*> named;
    // A plain substring search of the event text, so npc_involved plays no part in finding pairs.
    for (const NpcProfileView& npc : in.npcs)
      if (event.event_text.find(npc.npc_name) != std::string::npos) named.push_back(&npc);
    for (size_t i = 0; i < named.size(); ++i) {
      // Starting at i + 1 pairs nobody with themselves and takes each couple once: A, B and C give
      // AB, AC and BC.
      for (size_t j = i + 1; j < named.size(); ++j) {
        const NpcProfileView* a = named[i];
        const NpcProfileView* b = named[j];
        auto rels = list_npc_npc_rels(in.db, in.oc_id);
        // When the relations cannot be read, the pair counts as unrelated and is still offered to
        // the model.
        const bool related = rels && std::any_of(rels->begin(), rels->end(), [&](const NpcNpcRelView& r) {
                               return same_pair(r.npc_a_id, r.npc_b_id, a->id, b->id);
                             });
        const bool listed = std::any_of(pairs.begin(), pairs.end(),
                                        [&](const NpcPair& p) { return same_pair(p.a->id, p.b->id, a->id, b->id); });
        if (!related && !listed) pairs.push_back({a, b, event.event_text});
      }
    }
  }
  // Bounds the prompt. Pairs were added in event order, so those from the earliest events stay.
  if (pairs.size() > 3) pairs.resize(3);
  return pairs;
}

// The model's spelling is normalized before the exact comparison; a name outside the snapshot
// gives null, which lets the caller drop invented people.
const NpcProfileView* snapshot_npc(const OfflineNpcInput& in, std::string_view name) {
  const std::string clean = normalize_npc_name(name);
  for (const NpcProfileView& npc : in.npcs)
    if (npc.npc_name == clean) return &npc;
  return nullptr;
}

void infer_relations(const OfflineNpcInput& in) {
  if (in.npcs.size() < 2) return;
  const std::vector<NpcPair> pairs = collect_pairs(in);
  if (pairs.empty()) return;

  std::string pair_lines;
  // Views into `pairs`, which is const and lives to the end of the function. Pairs from one event
  // share its text, so three NPCs in one event give three pairs and six lines but a single event
  // text.
  std::vector<std::string_view> texts;
  for (const NpcPair& p : pairs) {
    for (const NpcProfileView* npc : {p.a, p.b})
      pair_lines += fmt::format(fmt::runtime(kPairLine), npc->npc_name, npc->role, npc->personality) + "\n";
    if (std::find(texts.begin(), texts.end(), p.event_text) == texts.end()) texts.push_back(p.event_text);
  }
  std::string events;
  for (std::string_view t : texts) {
    if (!events.empty()) events += kEventJoiner;
    events += t;
  }
  std::string user = fmt::format("{}\n{}\n{}\"{}\"\n\n{}\n{}\n{}", kRelIntro, pair_lines, kRelEventPrefix, events,
                                 kRelAsk, kRelFormat, kRelOnlyJson);
  if (oc_gone(in.db, in.oc_id, kRelTag)) return;
  auto reply = ask_model(in.db, kRelSystem, std::move(user));
  if (!reply) {
    log_error("npc_rel", "{}", fmt::format(fmt::runtime(kRelFailedLine), reply.error()));
    return;
  }
  auto relations = read_reply<std::vector<RelInfer>>(*reply, '[', ']');
  if (!relations) {
    log_error("npc_rel", "{}", kRelParseFailedLine);
    return;
  }
  // Entries are filtered into this list before the transaction opens, so the write lock covers
  // only the inserts.
  struct Kept {
    const NpcProfileView* a;
    const NpcProfileView* b;
    std::string relation;
  };
  std::vector<Kept> kept;
  for (const RelInfer& rel : *relations) {
    if (contains_ai_phrase(rel.relation)) {
      log_error("npc_rel", "{}", fmt::format(fmt::runtime(kRelBlacklistedLine), rel.npc_a, rel.npc_b));
      continue;
    }
    const NpcProfileView* a = snapshot_npc(in, rel.npc_a);
    const NpcProfileView* b = snapshot_npc(in, rel.npc_b);
    // An NPC related to itself would be a wrong row.
    if (a == nullptr || b == nullptr || a == b) continue;
    kept.push_back({a, b, rel.relation});
  }
  if (kept.empty()) return;
  const bool live = write_for_oc(in, kRelTag, [&](Connection& conn) {
    for (const Kept& k : kept)
      (void)insert_npc_npc_rel(conn, in.oc_id, k.a->id, k.b->id, k.relation, pairs.front().event_text);
  });
  if (!live) return;
  for (const Kept& k : kept)
    log_info("npc_rel", "{}", fmt::format(fmt::runtime(kRelInferredLine), k.a->npc_name, k.b->npc_name, k.relation));
}

}  // namespace

void process_offline_npcs(const OfflineNpcInput& in) {
  auto oc = get_oc_registry_entry(in.db, in.oc_id);
  // A failed registry read stops the run just as a missing entry does.
  if (!oc || !*oc) {
    log_error("offline_events", "{}", kNpcOcDeletedLine);
    return;
  }
  for (const OfflineEventV2& event : in.events) {
    if (!event.npc_involved || event.npc_involved->empty()) continue;
    const std::string name = normalize_npc_name(*event.npc_involved);
    if (name.empty()) continue;
    const std::string_view kind = event.event_type ? std::string_view(*event.event_type) : kDefaultKind;
    // Asks the database and not the snapshot, so an NPC stored for an earlier event of this loop
    // is found here when a later event names them again.
    auto known = find_npc_by_name(in.db, in.oc_id, name);
    bool live = true;
    if (known && *known) {
      live = update_known_npc(in, **known, event, kind);
    } else if (in.mode == "manual") {
      log_info("npc", "{}", fmt::format(fmt::runtime(kManualSkipLine), name));
    } else if (in.mode == "semi-auto") {
      live = record_pending(in, name);
    } else if (in.mode == "full-auto") {
      live = create_generated_npc(in, name, event, kind);
    }
    if (!live) return;
  }
  // Works on the snapshot alone, so NPCs created in the loop above are not paired in this run.
  infer_relations(in);
}

}  // namespace mirelo
