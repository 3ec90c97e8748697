/*
 * Reports how far the active OC and the user have come, from two stored meta keys and the count of
 * user messages.
 */
#include "commands/persona/relationship_info.h"

#include "base/time.h"
#include "db/meta.h"
#include "db/onboarding.h"

namespace mirelo {

// Upper bounds are exclusive: 24 messages still give the first label, 25 the second, and 600 or
// more the last.
std::string_view bond_label(int64_t n) {
  if (n < 25) return "初识";
  if (n < 100) return "渐熟";
  if (n < 250) return "相知";
  if (n < 600) return "深交";
  return "岚舟";
}

std::expected<Json, std::string> get_relationship_info(const std::filesystem::path& db) {
  std::string oc_id = get_active_oc_id(db);
  auto met = get_meta(db, oc_meta_key(oc_id, kFirstMetAtKey));
  if (!met) return std::unexpected(met.error());
  // Stays 0 without a stored first meeting, when its days cannot be computed, or when they come
  // out negative.
  int64_t days = 0;
  if (*met) {
    auto d = days_since_first_met(**met, now());
    if (d && *d > 0) days = *d;
  }
  auto n = count_user_messages(db, oc_id);
  if (!n) return std::unexpected(n.error());
  // A stage that cannot be read counts as finished.
  auto stage = get_meta(db, oc_meta_key(oc_id, kOnboardingStageKey));
  bool in_progress = stage && *stage && (**stage == "0" || **stage == "1" || **stage == "2");

  Json j = Json::object();
  j["days"] = days;
  j["bond_label"] = std::string(bond_label(*n));
  j["onboarding_done"] = !in_progress;
  return j;
}

}  // namespace mirelo
