#include "quip_refresh.h"

#include <atomic>
#include <charconv>
#include <optional>

#include <fmt/core.h>

#include "base/json_record.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "db/meta.h"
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

// One run per process.
std::atomic<bool> quip_refresh_in_flight{false};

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

// The run itself, for a due OC with a persona.  When the runtime shuts down
// during a pause the run ends there, as if the process had.
void refresh_body(Runtime& runtime, const std::filesystem::path& db, const std::string& oc_id,
                  const OcPersona& persona, const QuipRefreshOptions& options, Countdown::Ticket& inputs_read) {
  if (ai_switched_off(db)) return;
  log_info(kTag, kStartLine, oc_id, kQuipGroups);
  write_oc_meta(db, oc_id, kInProgressKey, "true");
  write_oc_meta(db, oc_id, kStartedAtKey, std::to_string(unix_now_secs()));

  std::uint64_t group = get_quip_refresh_cursor(db, oc_id);
  inputs_read.done();
  if (group != 0) log_info(kTag, kResumeFromLine, group);
  std::uint64_t succeeded = 0;
  std::uint64_t skipped = 0;
  for (; group < kQuipGroups; ++group) {
    const std::string_view scene = kQuipScenes[group / kQuipMoods.size()];
    const std::string_view mood = kQuipMoods[group % kQuipMoods.size()];
    log_info(kTag, "[{}/{}] scene={}, mood={}", group + 1, kQuipGroups, scene, mood);

    auto quips = generate_quip_group(db, persona, scene, mood, options.chat_timeout);
    if (!quips || quips->size() < kMinQuipsPerGroup) {
      if (quips) {
        log_info(kTag, kTooFewLine, quips->size());
      } else {
        log_error(kTag, kApiFailedLine, quips.error());
      }
      quips = generate_quip_group(db, persona, scene, mood, options.chat_timeout);
    }
    if (quips && quips->size() >= kMinQuipsPerGroup) {
      if (auto stored = replace_quip_group(db, oc_id, scene, mood, *quips); stored) {
        log_info(kTag, kWrittenLine, quips->size());
        ++succeeded;
      } else {
        log_error(kTag, kDbFailedLine, stored.error());
        ++skipped;
      }
    } else {
      log_error(kTag, kRetryFailedLine);
      ++skipped;
    }

    set_quip_refresh_cursor(db, oc_id, group + 1);
    if (!runtime.sleep_for(options.pause)) return;
  }

  write_oc_meta(db, oc_id, kLastRefreshKey, std::to_string(unix_now_secs()));
  write_oc_meta(db, oc_id, kInProgressKey, "false");
  write_oc_meta(db, oc_id, kCursorKey, "0");
  log_info(kTag, kDoneLine, succeeded, skipped);
}

}  // namespace

std::uint64_t unix_now_secs() { return unsigned_unix_seconds(now()); }

void refresh_quip_pool(Runtime& runtime, const std::filesystem::path& db, const QuipRefreshOptions& options,
                       Countdown::Ticket inputs_read) {
  if (ai_switched_off(db)) return;
  TryGuard flag(quip_refresh_in_flight);
  if (!flag) {
    log_info(kTag, kInFlightLine);
    return;
  }
  const std::string oc_id = get_active_oc_id(db);
  if (!quip_refresh_due(db, oc_id)) return;
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) {
    log_info(kTag, kNoPersonaLine);
    return;
  }
  refresh_body(runtime, db, oc_id, **persona, options, inputs_read);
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
