/*
 * Appends the user and bond texts to a prompt, or builds the bond-stage line as a string of its
 * own. The append functions leave the prompt untouched when their input is blank or unreadable, so
 * callers need no checks first. Both relationship texts go through parse_relationship_state and
 * relationship_prompt_block, which keeps them agreed on whether anything is recorded.
 */
#include "deepseek/prompt/bond_blocks.h"

#include <fmt/core.h>

#include "base/json_write.h"
#include "base/text.h"
#include "base/time.h"
#include "db/onboarding.h"
#include "deepseek/prompt/bond_texts.h"
#include "relationship.h"

namespace mirelo {

using namespace bond_text;

void build_user_profile_block(std::string& prompt, const OcPersona& p) {
  // Trimming comes before cutting, so leading blanks do not use up the character limit.
  std::string_view call = cut_chars(trim_ws(p.user_call), 20);
  std::string_view origin = cut_chars(trim_ws(p.relationship_origin), 100);
  std::string_view taboo = cut_chars(trim_ws(p.taboo_topics), 200);
  if (call.empty() && origin.empty() && taboo.empty()) return;

  Json profile = Json::object();
  if (!call.empty()) profile[std::string(kProfileKeyCall)] = call;
  if (!origin.empty()) profile[std::string(kProfileKeyOrigin)] = origin;
  if (!taboo.empty()) profile[std::string(kProfileKeyTaboo)] = taboo;
  prompt += kProfileHeader;
  prompt += write_json_sorted(profile);
  prompt += '\n';
  if (!taboo.empty()) prompt += kProfileTabooNote;
  prompt += kProfileClosing;
}

void build_days_known_line(std::string& prompt, const std::optional<std::string>& first_met_at) {
  if (!first_met_at) return;
  // One clock reading serves both the day count and the hint, so they cannot fall on different
  // sides of midnight.
  TimePoint now_utc = now();
  auto day = days_since_first_met(*first_met_at, now_utc);
  // A first meeting today or in the future gives no line.
  if (!day || *day <= 0) return;
  prompt += fmt::format(kDaysKnown, *day);
  if (auto hint = anniversary_hint(*first_met_at, now_utc, *day)) {
    prompt += *hint;
    prompt += '\n';
  }
}

void build_relationship_state_block(std::string& prompt, std::string_view relationship_state) {
  if (auto block = relationship_prompt_block(parse_relationship_state(relationship_state))) {
    prompt += *block;
    prompt += '\n';
  }
}

std::string build_bond_stage_line(std::string_view oc_name, std::string_view core_personality,
                                  std::string_view relationship_state) {
  std::string identity = fmt::format(kBondIdentity, oc_name, cut_chars(core_personality, 50));
  RelationshipState state = parse_relationship_state(relationship_state);
  // The block's text is unused here; its presence only tells whether there is a stage worth adding
  // to the identity.
  if (!relationship_prompt_block(state)) return identity;
  return fmt::format(kBondWithStage, identity, relationship_stage_text(state.familiarity));
}

}  // namespace mirelo
