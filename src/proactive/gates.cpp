/*
 * Turns per-OC meta values, read again on each call, into the answers wanted before an OC writes
 * first. The stored reads share one helper that folds a failed read and an absent key into the
 * same empty result.
 */
#include "proactive/gates.h"

#include "base/number.h"
#include "commands/chat/send.h"
#include "db/meta.h"

namespace mirelo {

namespace {

std::optional<std::string> read_oc_meta(const std::filesystem::path& db, std::string_view oc_id,
                                        std::string_view key) {
  auto value = get_meta(db, oc_meta_key(oc_id, key));
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

int64_t count_for_today(const std::filesystem::path& db, std::string_view oc_id, std::string_view date_key,
                        std::string_view count_key, std::string_view today) {
  // The date decides before the count is read, so a count left from yesterday reads as 0 without
  // being reset.
  auto date = read_oc_meta(db, oc_id, date_key);
  if (!date || *date != today) return 0;
  auto count = read_oc_meta(db, oc_id, count_key);
  if (!count) return 0;
  return parse_decimal<int64_t>(*count).value_or(0);
}

bool wrote_first_within(const std::filesystem::path& db, std::string_view oc_id, int64_t minutes,
                        TimePoint utc_now) {
  auto stored = read_oc_meta(db, oc_id, kProactiveLastAtKey);
  if (!stored) return false;
  auto last = parse_utc(*stored, kDateTimeFmt);
  if (!last) return false;
  // Division drops the odd seconds: with a limit of 20, 1199 seconds gives 19 and is recent, 1200
  // gives 20 and is not.
  int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(utc_now - *last).count() / 60;
  return elapsed < minutes;
}

bool crisis_flag_set(const std::filesystem::path& db, std::string_view oc_id) {
  auto flag = read_oc_meta(db, oc_id, kCrisisSemanticFlagKey);
  return flag && !flag->empty();
}

// The modulus must not be 0.
uint32_t clock_draw(uint32_t modulus) { return subsec_nanos(now()) % modulus; }

}  // namespace mirelo
