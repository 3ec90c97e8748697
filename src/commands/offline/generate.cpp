/*
 * Turns the time since the stored close mark into life events with one model call and stores the
 * result. A run passes its gates, collects the prompt's material, parses the reply and then lets
 * the store helpers write through one shared connection, in a single transaction that also moves
 * the close mark. Those helpers log their failures and carry on, so one row that cannot be written
 * does not undo the others. Tasks for NPCs and pictures start only once that transaction has
 * succeeded. One lock covers the run from the lookup of the OC to the end.
 */
#include "commands/offline/generate.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/window_events.h"
#include "base/json_write.h"
#include "base/kill_point.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "commands/offline/npc_followup.h"
#include "commands/offline/window_gates.h"
#include "crash/breadcrumbs.h"
#include "db/chat.h"
#include "db/connection.h"
#include "db/emotion.h"
#include "db/event_graph.h"
#include "db/memory.h"
#include "db/meta.h"
#include "db/moments.h"
#include "db/npc.h"
#include "db/oc_registry.h"
#include "db/offline.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/prompt/offline_prompt.h"
#include "emotion_vat.h"
#include "imagegen/jobs.h"
#include "imagegen/settings.h"
#include "npc/rules.h"
#include "quiet_signal.h"

namespace mirelo {

namespace {

#include "commands/offline/texts.inc"

constexpr std::string_view kLastShareAtKey = "last_share_at";
constexpr std::string_view kTag = "offline_events";
constexpr int64_t kMinGapSeconds = 1800;

// One generation at a time; a second caller waits (async.h: a task's lock is a
// plain mutex held across its blocking calls).
std::mutex offline_generation_lock;

// Lets the gathering go on without a piece that could not be read: the error text is dropped and
// the prompt gets an empty list.
template <class T>
T value_or_empty(std::expected<T, std::string> r) {
  return r ? std::move(*r) : T{};
}

// A failed read and a missing key both give nullopt, so callers cannot tell them apart.
std::optional<std::string> oc_meta(const std::filesystem::path& db, std::string_view oc_id, std::string_view key) {
  auto v = get_meta(db, oc_meta_key(oc_id, key));
  if (!v || !*v) return std::nullopt;
  return std::move(**v);
}

// Where this window ends and the next one starts; a failed write is ignored.
void close_window(Connection& conn, std::string_view oc_id, TimePoint local_now) {
  (void)set_meta_on_conn(conn, oc_meta_key(oc_id, kLastCloseTimeKey), format_utc(local_now, kDateTimeFmt));
}

// After a failed call: an OC deleted meanwhile gets no mark.
void close_window(const std::filesystem::path& db, std::string_view oc_id, TimePoint local_now) {
  (void)write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    // Picks the overload on the connection, which writes the mark within this transaction.
    close_window(conn, oc_id, local_now);
    return {};
  });
}

// What the prompt is built from, read around the OC; every failed read gives
// the empty value.
struct Gathered {
  OfflinePromptInput input;
  // Kept beside the prompt's copy because the reply is matched against exactly the list the model
  // was shown.
  std::vector<OpenLifeEvent> open_events;  // the ones a new event may continue
  bool sharing = true;
};

// Reads in an order that matters in two places: stale events are abandoned before the open ones
// are listed, and the persona is moved into the input last because its schedule is used first.
Gathered gather(const std::filesystem::path& db, std::string_view oc_id, OcPersona persona, const ProactiveGate& gate,
                TimePoint close, TimePoint local_now, TimePoint now_utc, uint64_t seed) {
  Gathered g;
  OfflinePromptInput& in = g.input;
  const std::vector<ScheduleSlot> slots =
      offline_window_slots(persona.daily_schedule, format_utc(close, kHourMinFmt), format_utc(local_now, kHourMinFmt));
  in.schedule_text = join_slot_activities(slots);
  in.npc_generation_mode = oc_meta(db, oc_id, kNpcModeKey).value_or(std::string(kDefaultNpcMode));
  in.npcs = value_or_empty(list_recent_active_npcs(db, oc_id));
  // Pending people are offered to the model only in the default mode; in the others the list stays
  // empty.
  if (in.npc_generation_mode == kDefaultNpcMode) {
    for (PendingNpcView& p : value_or_empty(list_pending_npcs(db, oc_id)))
      in.pending_descriptors.push_back(std::move(p.descriptor));
  }
  in.npc_rels = value_or_empty(list_npc_npc_rels(db, oc_id));
  // Must run before the listing below, or events about to be abandoned could still be offered for
  // continuation.
  if (auto abandoned = abandon_stale_events(db, oc_id); abandoned && *abandoned > 0)
    log_info(kTag, "{}", fmt::format(fmt::runtime(kStaleAbandonedLine), *abandoned));
  g.open_events = value_or_empty(list_open_visible_events(db, oc_id, 5));
  in.open_events = g.open_events;
  for (ChatRow& row : value_or_empty(load_recent_chat(db, oc_id, 6)))
    in.recent_chat.push_back({std::move(row.role), std::move(row.content)});
  for (MemoryItem& m : value_or_empty(recall_memories_two_round(db, oc_id, {}, 3)))
    in.memories.push_back(std::move(m.memory_content));
  // Without a stored emotion state the mood label keeps its initial value.
  if (auto row = load_emotion_state(db, oc_id); row && *row)
    in.mood_label = std::string(mood_label(classify_mood((*row)->v, (*row)->a, (*row)->t).mood));
  // Whole seconds turned into fractional hours: 5400 seconds give 1.5.
  in.hours_offline =
      static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(local_now - close).count()) / 3600.0;
  in.seed = seed;

  // Left empty when the OC has no moment yet or the read fails; the gate then decides without a
  // previous time.
  std::optional<TimePoint> last_moment;
  if (auto at = last_oc_moment_at(db, oc_id); at && *at) last_moment = parse_utc(**at, kDateTimeFmt);
  in.moments_allowed = offline_moment_allowed(last_moment, now_utc, seed);

  std::optional<TimePoint> last_share;
  // This mark is read as UTC and compared with now_utc, while the window's close mark is local
  // wall time; the two must not be mixed.
  if (auto at = oc_meta(db, oc_id, kLastShareAtKey)) last_share = parse_utc(*at, kDateTimeFmt);
  // A share time ahead of the clock, as after the clock was set back, would block sharing until
  // that time came round, so it counts as no share.
  if (last_share && *last_share > now_utc) last_share.reset();
  // Spacing and draw hold only while the OC may write first at all.
  g.sharing = !gate.allowed || offline_share_allowed(last_share, now_utc, seed * 31, gate.share_chance_percent);
  log_info(kTag, "{}", fmt::format(fmt::runtime(kShareGateLine), g.sharing));
  in.persona = std::move(persona);
  return g;
}

void store_batch(Connection& conn, std::string_view oc_id, const std::vector<const OfflineEventV2*>& visible,
                 std::string_view offline_start, TimePoint local_now, uint64_t seed) {
  // Needs at least one visible event, which the caller checks. A seed ending in 0 to 7 takes one
  // event; one ending in 8 or 9 takes two, or one if there is no second: seed 1700000008 with
  // three events gives min(2, 3) = 2.
  const size_t count = seed % 10 < 8 ? 1 : std::min<size_t>(2, visible.size());
  Json texts = Json::array();
  for (size_t i = 0; i < count; ++i) texts.push_back(visible[i]->event_text);
  auto stored =
      insert_offline_event(conn, oc_id, offline_start, format_utc(local_now, kDateTimeFmt), write_json(texts));
  // Returning here leaves the share time unmoved, so a batch that was not stored does not start
  // the spacing to the next.
  if (!stored) {
    log_error(kTag, "{}", fmt::format(fmt::runtime(kBatchInsertFailedLine), stored.error()));
    return;
  }
  (void)set_meta_on_conn(conn, oc_meta_key(oc_id, kLastShareAtKey), now_utc_text());
}

void store_events(Connection& conn, std::string_view oc_id,
                  const std::vector<const OfflineEventV2*>& visible, const std::vector<const OfflineEventV2*>& hidden,
                  const std::vector<OpenLifeEvent>& open_events) {
  for (const OfflineEventV2* e : visible) {
    // The model's id is accepted only if it is among the events it was shown. With 12 and 15 open,
    // 15 becomes the parent, while 99 gives an event without one.
    std::optional<int64_t> parent;
    for (const OpenLifeEvent& open : open_events)
      if (e->continues_event_id.value == open.id) parent = open.id;
    auto id = insert_event_graph_event(conn, oc_id, e->event_text, parent, e->npc_involved, e->event_type, "visible");
    // Skipping on failure also keeps the parent open, since the event that was to resolve it was
    // not stored.
    if (!id) {
      log_error(kTag, "{}", fmt::format(fmt::runtime(kEventInsertFailedLine), id.error()));
      continue;
    }
    if (parent && e->new_status == "resolved") (void)set_event_graph_status(conn, oc_id, *parent, "resolved");
  }
  // Hidden events are stored without a parent and never change the status of an open event.
  for (const OfflineEventV2* e : hidden) {
    auto id =
        insert_event_graph_event(conn, oc_id, e->event_text, std::nullopt, e->npc_involved, e->event_type, "hidden");
    if (!id) log_error(kTag, "{}", fmt::format(fmt::runtime(kHiddenInsertFailedLine), id.error()));
  }
}

// The reply's moments in the feed; the jobs for their pictures (when `image_on`).
std::vector<ImageJob> store_moments(Connection& conn, std::string_view oc_id, const OcPersona& persona,
                                    const std::vector<MomentDraft>& moments, const std::vector<NpcProfileView>& npcs,
                                    uint64_t seed, bool image_on) {
  // Holds a job only for a moment that was inserted with a picture pending, as the job needs the
  // new row's id.
  std::vector<ImageJob> jobs;
  for (const MomentDraft& m : moments) {
    const std::string text(trim_ws(m.text));
    if (text.empty()) continue;
    std::string author_type = "oc";
    std::optional<std::string> author_id;
    std::string author_name = persona.oc_name;
    std::string likes = "[]";
    // The OC may be named by the fixed self marker or by its own name. This is tested before the
    // NPCs, so an NPC sharing the OC's name is never taken as the author. Only the OC's moments
    // get likers here; those of NPCs start with "[]".
    if (m.author == kOcSelfAuthor || m.author == persona.oc_name) {
      Json names = Json::array();
      for (std::string& name : pick_moment_likers(npcs, seed)) names.push_back(std::move(name));
      likes = write_json(names);
    } else {
      auto npc =
          std::find_if(npcs.begin(), npcs.end(), [&](const NpcProfileView& n) { return n.npc_name == m.author; });
      // An author who is neither the OC nor one of the NPCs given to the prompt is dropped, so no
      // moment is stored under an invented name.
      if (npc == npcs.end()) {
        log_error("moments", "{}", fmt::format(fmt::runtime(kUnknownAuthorLine), m.author));
        continue;
      }
      author_type = "npc";
      author_id = npc->id;
      author_name = npc->npc_name;
    }
    // The status has to match the jobs: "pending" without a job would leave a picture nobody
    // makes. The prompt text is stored even when pictures are off.
    const bool picture = m.image_prompt && image_on;
    auto id = insert_moment(conn, oc_id, author_type, author_id, author_name, text, m.image_prompt,
                            picture ? "pending" : "none", likes);
    if (!id) {
      log_error("moments", "{}", fmt::format(fmt::runtime(kMomentInsertFailedLine), id.error()));
      continue;
    }
    if (picture) jobs.push_back({*id, *m.image_prompt});
  }
  return jobs;
}

// Without tags, or with both blank, the stored ones are left alone. If only one is blank, both are
// still passed on.
void store_status(Connection& conn, std::string_view oc_id, const std::optional<StatusTags>& status) {
  if (!status) return;
  const std::string_view physical = trim_ws(status->physical);
  const std::string_view needs = trim_ws(status->needs);
  if (physical.empty() && needs.empty()) return;
  if (auto r = set_status_tags(conn, oc_id, physical, needs); !r)
    log_error("status_tags", "{}", fmt::format(fmt::runtime(kStatusTagsFailedLine), r.error()));
}

}  // namespace

bool check_offline_events_impl(AppHandle app, const std::filesystem::path& db) {
  crash_breadcrumb("enter:check_offline_events_impl");
  // Asked before the lock, so a call with AI switched off returns without waiting for a running
  // generation.
  if (!ensure_ai_enabled(db)) return false;
  // A caller that waited here reads the close mark afterwards; if the first run moved it to now,
  // the gap test ends the second run without another model call.
  std::lock_guard lock(offline_generation_lock);

  const std::string oc_id = get_active_oc_id(db);
  // One reading of the clock for the whole run: the window's end, the next
  // window's start, the gates and the seed.
  const TimePoint now_utc = now();
  const TimePoint local_now = local_wall(now_utc);
  // The one source of all draws in this run, so the same second gives the same choices for the
  // same data.
  const uint64_t seed = unsigned_unix_seconds(now_utc);
  const ProactiveGate gate = check_proactive_allowed(db, oc_id, local_now);

  const std::optional<std::string> close_text = oc_meta(db, oc_id, kLastCloseTimeKey);
  // Without a readable mark there is no window to tell of; this path does not write one.
  if (!close_text) return false;
  const std::optional<TimePoint> close = parse_wall(*close_text, kDateTimeFmt);
  if (!close) return false;
  // Closed at 12:00:00, a return at 12:29:59 is 1799 seconds and stops here, while 12:30:00 goes
  // on. A mark later than the clock gives a negative gap and stops too; the mark stays unchanged.
  if (std::chrono::duration_cast<std::chrono::seconds>(local_now - *close).count() < kMinGapSeconds) return false;
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) return false;

  // The persona is moved away here; later steps have to use the one inside g.
  Gathered g = gather(db, oc_id, std::move(**persona), gate, *close, local_now, now_utc, seed);
  auto reply = call_chat_api_text(db, build_offline_life_prompt(g.input), 0.8, 900, RequestKind::Life);
  if (!reply) {
    log_error(kTag, "{}", fmt::format(fmt::runtime(kApiFailedLine), reply.error()));
    // The window is closed although nothing was stored: this time away is given up and not asked
    // for again.
    close_window(db, oc_id, local_now);
    return false;
  }
  OfflineGenerationV3 gen = parse_offline_life_reply(*reply);
  if (gen.events.empty()) {
    log_error(kTag, "{}", fmt::format(fmt::runtime(kNoEventsLine), cut_chars(*reply, 300)));
    close_window(db, oc_id, local_now);
    return false;
  }
  // These point into gen.events, so that vector must not grow or be moved while they are in use.
  std::vector<const OfflineEventV2*> visible, hidden;
  for (const OfflineEventV2& e : gen.events) (e.hidden ? hidden : visible).push_back(&e);

  const OcPersona& persona_in = g.input.persona;
  // Read before the write lock is taken: reading the key may rewrite it.
  const bool image_on = image_gen_configured(load_image_gen_config(db));
  // Filled inside the transaction but used only after it succeeded; a failed one returns first, so
  // no picture is made for a moment that was rolled back.
  std::vector<ImageJob> jobs;
  // All the answer leaves behind and the window's end in one transaction: a
  // crash keeps the whole of it (the window is closed) or none of it (the next
  // run asks again), never a stored answer with the window still open.
  auto stored = write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    if (g.sharing && !visible.empty()) store_batch(conn, oc_id, visible, *close_text, local_now, seed);
    store_events(conn, oc_id, visible, hidden, g.open_events);
    jobs = store_moments(conn, oc_id, persona_in, gen.moments, g.input.npcs, seed, image_on);
    store_status(conn, oc_id, gen.status);
    // Takes all events, the hidden ones as well, so what the OC keeps to itself still moves its
    // mood.
    apply_offline_vat(conn, oc_id, gen.events);
    kill_point("offline-window-written");
    close_window(conn, oc_id, local_now);
    return {};
  });
  // The OC was deleted while the model was answering; the reply is thrown away and nothing is
  // stored for it.
  if (!stored && stored.error() == kOcGoneError) {
    log_error(kTag, "{}", kOcDeletedLine);
    return false;
  }
  if (!stored) {
    log_error(kTag, "{}", fmt::format(fmt::runtime(kWindowWriteFailedLine), stored.error()));
    return false;
  }
  kill_point("offline-window-committed");

  OfflineNpcInput npc_input{db, oc_id, g.input.npc_generation_mode, persona_in.world_description, {}, g.input.npcs};
  // Copies, because the task may outlive this call and the events the pointers refer to. Hidden
  // events are left out, so the NPC follow-up does not learn of them.
  for (const OfflineEventV2* e : visible) npc_input.events.push_back(*e);
  app.runtime.spawn([npc_input = std::move(npc_input)] { process_offline_npcs(npc_input); });
  if (!jobs.empty()) {
    // The setter ties the shared picture runner to moments: each job's id is a moment's row id.
    ImageJobRun run{db, oc_id, std::move(jobs), "moments", set_moment_image, "moments"};
    app.runtime.spawn([run = std::move(run)] { run_image_jobs(run); });
  }
  log_info(kTag, "{}", fmt::format(fmt::runtime(kGeneratedLine), gen.events.size()));
  return true;
}

}  // namespace mirelo
