#include "quip_refresh.h"

#include <atomic>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/json_record.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/quip.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"
#include "deepseek/prompt/side_prompts.h"

namespace mirelo {

namespace {

#include "quip_refresh_texts.inc"

constexpr std::string_view kTag = "quip_refresh";
constexpr std::string_view kInProgressKey = "quip_refresh_in_progress";
constexpr std::string_view kStartedAtKey = "quip_refresh_started_at";
constexpr std::string_view kCursorKey = "quip_refresh_cursor";
constexpr std::string_view kLastRefreshKey = "last_quip_refresh_at";

constexpr std::int64_t kResumeAfterSeconds = 3600;
constexpr std::int64_t kRefreshEverySeconds = 86400;

// One run per process holds the slot; a trigger that finds it held leaves
// `quip_refresh_asked` set for the holder to act on (refresh_quip_pool).
std::atomic<bool> quip_refresh_in_flight{false};
std::atomic<bool> quip_refresh_asked{false};

// Gives the slot back on every way out of a run.
struct QuipSlotRelease {
  ~QuipSlotRelease() { quip_refresh_in_flight.store(false); }
};

// The pause of spawned runs, as a raw count of SteadyClock::duration.
std::atomic<SteadyClock::rep> spawned_pause{QuipRefreshOptions{}.pause.count()};

std::optional<std::string> read_oc_meta(const std::filesystem::path& db, std::string_view oc_id,
                                        std::string_view key) {
  auto value = get_meta(db, oc_meta_key(oc_id, key));
  if (!value) return std::nullopt;
  return *value;
}

void write_oc_meta(const std::filesystem::path& db, std::string_view oc_id, std::string_view key,
                   std::string_view value) {
  (void)set_meta(db, oc_meta_key(oc_id, key), value);
}

// An optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds from `then` to now, without overflow for any stored value.
__int128 seconds_since(std::int64_t then) { return static_cast<__int128>(unix_now_secs()) - then; }

bool ai_switched_off(const std::filesystem::path& db) { return !ensure_ai_enabled(db); }

// Per-OC settings of the run, written together while she exists.
std::expected<void, std::string> write_marks(
    const std::filesystem::path& db, std::string_view oc_id,
    std::initializer_list<std::pair<std::string_view, std::string_view>> marks) {
  return write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    for (const auto& [key, value] : marks)
      if (auto r = set_meta_on_conn(conn, oc_meta_key(oc_id, key), value); !r) return r;
    return {};
  });
}

// The group's quips (none: the old ones stay) with the cursor past the group,
// in one transaction while she exists.
std::expected<void, std::string> write_group(const std::filesystem::path& db, std::string_view oc_id,
                                             std::uint64_t group, const std::vector<std::string>& quips) {
  const std::string_view scene = kQuipScenes[group / kQuipMoods.size()];
  const std::string_view mood = kQuipMoods[group % kQuipMoods.size()];
  return write_while_oc_exists(db, oc_id, [&](Connection& conn) -> std::expected<void, std::string> {
    if (!quips.empty())
      if (auto r = replace_quip_group(conn, oc_id, scene, mood, quips); !r) return r;
    return set_meta_on_conn(conn, oc_meta_key(oc_id, kCursorKey), std::to_string(group + 1));
  });
}

struct GroupCounts {
  std::uint64_t succeeded = 0;
  std::uint64_t skipped = 0;
};

// Stores what the model gave for the group.  A group without usable quips, or
// one the database refuses, keeps its old quips; the cursor moves past it all
// the same.
std::expected<void, std::string> store_group(const std::filesystem::path& db, std::string_view oc_id,
                                             std::uint64_t group, const std::vector<std::string>& quips,
                                             GroupCounts& counts) {
  if (quips.empty()) {
    ++counts.skipped;
    return write_group(db, oc_id, group, {});
  }
  auto stored = write_group(db, oc_id, group, quips);
  if (stored) {
    log_info(kTag, kWrittenLine, quips.size());
    ++counts.succeeded;
    return stored;
  }
  if (stored.error() == kOcGoneError) return stored;
  log_error(kTag, kDbFailedLine, stored.error());
  ++counts.skipped;
  return write_group(db, oc_id, group, {});
}

// The group's usable quips; the model is asked once more when its first answer
// fails or has too few.  Empty when both do; none when she is gone before a call.
std::optional<std::vector<std::string>> ask_for_group(const std::filesystem::path& db, std::string_view oc_id,
                                                      const OcPersona& persona, std::string_view scene,
                                                      std::string_view mood, std::chrono::milliseconds timeout) {
  if (oc_gone(db, oc_id, kTag)) return std::nullopt;
  auto quips = generate_quip_group(db, persona, scene, mood, timeout);
  if (quips && quips->size() >= kMinQuipsPerGroup) return std::move(*quips);
  if (quips) {
    log_info(kTag, kTooFewLine, quips->size());
  } else {
    log_error(kTag, kApiFailedLine, quips.error());
  }
  if (oc_gone(db, oc_id, kTag)) return std::nullopt;
  quips = generate_quip_group(db, persona, scene, mood, timeout);
  if (quips && quips->size() >= kMinQuipsPerGroup) return std::move(*quips);
  log_error(kTag, kRetryFailedLine);
  return std::vector<std::string>{};
}

// The run itself, for a due OC with a persona.  False when the runtime shuts
// down during a pause: the run ends there, as if the process had.  An OC
// deleted meanwhile ends it at her next model call or write, with nothing more
// of hers stored.
bool refresh_body(Runtime& runtime, const std::filesystem::path& db, const std::string& oc_id,
                  const OcPersona& persona, const QuipRefreshOptions& options, Countdown::Ticket& inputs_read) {
  log_info(kTag, kStartLine, oc_id, kQuipGroups);
  const std::string started_at = std::to_string(unix_now_secs());
  auto started = write_marks(db, oc_id, {{kInProgressKey, "true"}, {kStartedAtKey, started_at}});
  if (ends_for_gone_oc(started, kTag, oc_id)) return true;

  std::uint64_t group = get_quip_refresh_cursor(db, oc_id);
  inputs_read.done();
  if (group != 0) log_info(kTag, kResumeFromLine, group);
  GroupCounts counts;
  for (; group < kQuipGroups; ++group) {
    const std::string_view scene = kQuipScenes[group / kQuipMoods.size()];
    const std::string_view mood = kQuipMoods[group % kQuipMoods.size()];
    log_info(kTag, "[{}/{}] scene={}, mood={}", group + 1, kQuipGroups, scene, mood);

    auto quips = ask_for_group(db, oc_id, persona, scene, mood, options.chat_timeout);
    if (!quips) return true;
    if (ends_for_gone_oc(store_group(db, oc_id, group, *quips, counts), kTag, oc_id)) return true;
    if (!runtime.sleep_for(options.pause)) return false;
  }

  const std::string finished_at = std::to_string(unix_now_secs());
  auto ended = write_marks(db, oc_id, {{kLastRefreshKey, finished_at}, {kInProgressKey, "false"}, {kCursorKey, "0"}});
  if (ends_for_gone_oc(ended, kTag, oc_id)) return true;
  log_info(kTag, kDoneLine, counts.succeeded, counts.skipped);
  return true;
}

// One run for the OC active now, when she is due.  False when the runtime shut
// down during it.
bool refresh_active_oc(Runtime& runtime, const std::filesystem::path& db, const QuipRefreshOptions& options,
                       Countdown::Ticket& inputs_read) {
  if (ai_switched_off(db)) return true;
  const std::string oc_id = get_active_oc_id(db);
  if (!quip_refresh_due(db, oc_id)) return true;
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) {
    log_info(kTag, kNoPersonaLine);
    return true;
  }
  return refresh_body(runtime, db, oc_id, **persona, options, inputs_read);
}

}  // namespace

std::uint64_t unix_now_secs() { return unsigned_unix_seconds(now()); }

void refresh_quip_pool(Runtime& runtime, const std::filesystem::path& db, const QuipRefreshOptions& options,
                       Countdown::Ticket inputs_read) {
  if (ai_switched_off(db)) return;
  // The hand-over: a trigger marks `asked`, then tries the slot; the holder
  // clears the mark as it takes the slot and looks at it again after giving the
  // slot back.  All these steps are sequentially consistent, so they fall in
  // one order.  A trigger turned away saw the slot held: its mark comes before
  // the holder gives the slot back and looks again.  The holder then sees the
  // mark, unless a later holder cleared it first, and that one's run reads the
  // active OC after the trigger's write.  Either way the request runs.
  quip_refresh_asked.store(true);
  bool own_trigger = true;
  while (quip_refresh_asked.load()) {
    bool free = false;
    if (!quip_refresh_in_flight.compare_exchange_strong(free, true)) {
      if (own_trigger) log_info(kTag, kInFlightLine);
      return;
    }
    bool go_on = true;
    {
      QuipSlotRelease release;
      quip_refresh_asked.store(false);
      go_on = refresh_active_oc(runtime, db, options, inputs_read);
    }
    inputs_read.done();
    if (!go_on) return;
    own_trigger = false;
  }
}

void set_spawned_quip_refresh_pause(SteadyClock::duration pause) {
  spawned_pause.store(pause.count(), std::memory_order_relaxed);
}

void spawn_quip_refresh(Runtime& runtime, const std::filesystem::path& db) {
  runtime.spawn([&runtime, db, options = spawned_quip_refresh_options()] { refresh_quip_pool(runtime, db, options); });
}

QuipRefreshOptions spawned_quip_refresh_options() {
  QuipRefreshOptions options;
  options.pause = SteadyClock::duration(spawned_pause.load(std::memory_order_relaxed));
  return options;
}

bool quip_refresh_due(const std::filesystem::path& db, std::string_view oc_id) {
  if (read_oc_meta(db, oc_id, kInProgressKey) == "true") {
    auto started = read_oc_meta(db, oc_id, kStartedAtKey);
    auto at = started ? parse_signed(*started) : std::nullopt;
    // A start in the future counts as under way too.
    if (at && seconds_since(*at) < kResumeAfterSeconds) {
      log_info(kTag, kRunningLine);
      return false;
    }
    log_info(kTag, kInterruptedLine);
    return true;
  }
  auto last = read_oc_meta(db, oc_id, kLastRefreshKey);
  if (!last) {
    log_info(kTag, kFirstRefreshLine);
    return true;
  }
  auto at = parse_signed(*last);
  if (!at) return true;
  const __int128 elapsed = seconds_since(*at);
  const auto days = static_cast<std::int64_t>(elapsed / kRefreshEverySeconds);
  if (elapsed >= kRefreshEverySeconds) {
    log_info(kTag, kDueDaysLine, days);
    return true;
  }
  log_info(kTag, kNotDueDaysLine, days);
  return false;
}

std::uint64_t get_quip_refresh_cursor(const std::filesystem::path& db, std::string_view oc_id) {
  auto stored = read_oc_meta(db, oc_id, kCursorKey);
  if (!stored) return 0;
  std::string_view text = *stored;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with('+') || text.starts_with('-')) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

void set_quip_refresh_cursor(const std::filesystem::path& db, std::string_view oc_id, std::uint64_t group) {
  write_oc_meta(db, oc_id, kCursorKey, std::to_string(group));
}

std::expected<std::vector<std::string>, std::string> generate_quip_group(const std::filesystem::path& db,
                                                                         const OcPersona& persona,
                                                                         std::string_view scene_tag,
                                                                         std::string_view mood,
                                                                         std::chrono::milliseconds timeout) {
  auto reply = call_chat_api_text(db, build_quip_prompt(persona, scene_tag, mood), 0.9, 500, RequestKind::Life,
                                  timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  std::string_view text = trim_ws(*reply);
  if (!text.starts_with('[')) {
    auto span = extract_json_span(text, '[', ']');
    if (!span) return std::vector<std::string>{};
    text = *span;
  }
  auto quips = read_json<std::vector<std::string>>(text);
  if (!quips) return std::vector<std::string>{};
  return filter_quips(std::move(*quips));
}

std::vector<std::string> filter_quips(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& text) { return contains_ai_phrase(text); });
  return texts;
}

}  // namespace mirelo
