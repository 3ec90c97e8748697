/*
 * Turns one group message into an ordered list of at most two members who answer it.
 * build_speaker_candidates does all the database reading and gathers what the score needs;
 * talkativeness_score and pick_speakers then work on those records alone, so a pick can be
 * repeated from the same candidates and seed. Failed reads leave members out or fall back to
 * neutral values, and nothing is reported to the caller.
 */
#include "groups/selection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/hash.h"
#include "db/group_relations.h"
#include "db/map/meta.h"
#include "db/npc.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

namespace {

#include "groups/groups_texts.inc"

constexpr double kInterestStep = 15;
// Two hits reach the cap: a named member plus one matching pin already has 30, and a third match
// adds nothing.
constexpr double kInterestCap = 30;
constexpr double kFirstThreshold = 55;
// With nobody chosen yet a score must exceed 55; with one chosen, 55 * 1.5 = 82.5.
constexpr double kThresholdGrowth = 1.5;
constexpr size_t kMaxSpeakers = 2;

bool contains(std::string_view text, std::string_view part) {
  // An empty part would be found in any text, so a pin or NPC with an empty name must not count as
  // a match.
  return !part.empty() && text.find(part) != std::string_view::npos;
}

double personality_factor(const SpeakerCandidate& c) {
  const std::string text = c.core_personality + c.speaking_style;
  auto any = [&](const auto& words) { return std::ranges::any_of(words, [&](std::string_view w) { return contains(text, w); }); };
  // Lively words are tested first, so a text that also holds a quiet word still gets 1.2.
  if (any(kLivelyWords)) return 1.2;
  if (any(kQuietWords)) return 0.8;
  return 1.0;
}

// Indices of the candidates that pass `keep`, highest score first (ties in
// candidate order).
template <typename Keep>
std::vector<size_t> ranked(const std::vector<double>& scores, Keep keep) {
  std::vector<size_t> order;
  for (size_t i = 0; i < scores.size(); ++i)
    if (keep(i)) order.push_back(i);
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

}  // namespace

bool is_asleep_at(const OcPersona& persona, std::string_view hh_mm) {
  auto slot = current_schedule_slot(persona.daily_schedule, hh_mm);
  // A substring match: an activity that names the sleep word among other things counts as sleep
  // too.
  return slot && slot->activity.find(kSleepWord) != std::string::npos;
}

const RelEdge* find_oc_edge_between(const std::vector<RelEdge>& edges, std::string_view oc_1, std::string_view oc_2) {
  for (const RelEdge& e : edges) {
    if (e.src_type != "oc" || e.dst_type != "oc") continue;
    if ((e.src_id == oc_1 && e.dst_id == oc_2) || (e.src_id == oc_2 && e.dst_id == oc_1)) return &e;
  }
  return nullptr;
}

std::vector<SpeakerCandidate> build_speaker_candidates(const std::filesystem::path& db, const Group& group,
                                                       std::string_view author_type, std::string_view author_id,
                                                       std::string_view content, TimePoint now_wall) {
  const std::string hh_mm = format_utc(now_wall, kHourMinFmt);
  auto members = list_group_oc_members(db, group.group_id);
  if (!members) return {};

  std::vector<RelEdge> edges;
  std::vector<std::string> pin_names;
  if (group.world_id) {
    if (auto e = list_rel_edges(db, *group.world_id)) edges = std::move(*e);
    if (auto map = get_or_create_map(db, *group.world_id)) {
      if (auto conn = open_db(db)) {
        if (auto pins = list_map_pins(*conn, map->map_id)) {
          for (MapPin& p : *pins) pin_names.push_back(std::move(p.name));
        }
      }
    }
  }

  std::vector<SpeakerCandidate> out;
  for (const std::string& oc : *members) {
    if (author_type == kOcMember && oc == author_id) continue;
    auto persona = load_persona(db, oc);
    if (!persona || !*persona) continue;
    const OcPersona& p = **persona;

    SpeakerCandidate c;
    c.oc_id = oc;
    c.core_personality = p.core_personality;
    c.speaking_style = p.speaking_style;
    c.asleep = is_asleep_at(p, hh_mm);
    c.mentioned = contains(content, p.oc_name);

    double interest = c.mentioned ? kInterestStep : 0;
    if (auto npcs = list_recent_active_npcs(db, oc)) {
      for (const NpcProfileView& n : *npcs)
        if (contains(content, n.npc_name)) interest += kInterestStep;
    }
    // Pins that share a name each add their own step, up to the cap below.
    for (const std::string& pin : pin_names)
      if (contains(content, pin)) interest += kInterestStep;
    c.interest = std::min(interest, kInterestCap);

    // For the user the affinity is a fixed 50. In a canon group with a world it comes from the
    // world's edges, whichever way the edge points; otherwise from the group's own relation
    // record. A missing record or failed read gives the neutral 50.
    if (author_id == kUserMember) {
      c.affinity = 50;
    } else if (group.canon && group.world_id) {
      const RelEdge* edge = find_oc_edge_between(edges, oc, author_id);
      c.affinity = edge ? edge->affinity : 50;
    } else {
      auto rel = get_group_relation(db, group.group_id, oc, author_id);
      c.affinity = rel && *rel ? (*rel)->affinity : 50;
    }
    out.push_back(std::move(c));
  }
  return out;
}

double talkativeness_score(const SpeakerCandidate& candidate, uint64_t seed) {
  if (candidate.asleep) return 0;
  const double m = personality_factor(candidate);
  // Hashing the id together with the seed gives each member a separate draw for the same message.
  // f stays below 1, so r runs from 0.8 to just under 1.2.
  const uint64_t h = siphash13(HashInput{}.u64(seed).text(candidate.oc_id).bytes);
  const double f = static_cast<double>(h % 1'000'000) / 1'000'000.0;
  const double r = f * (1.2 - 0.8) + 0.8;
  // With neutral traits, interest 0 and affinity 50 this is 50 * 1.0 * r, or 40 to 60, which
  // passes the first threshold only when r exceeds 1.1. Interest 30 and affinity 80 at r = 1 give
  // 80 * 1.3 = 104, enough for the second threshold too.
  return m * (candidate.interest + 50) * (candidate.affinity / 100 + 0.5) * r;
}

std::vector<std::string> pick_speakers(const std::vector<SpeakerCandidate>& candidates, uint64_t seed) {
  std::vector<double> scores(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) scores[i] = talkativeness_score(candidates[i], seed);

  std::vector<std::string> chosen;
  auto is_chosen = [&](size_t i) { return std::ranges::find(chosen, candidates[i].oc_id) != chosen.end(); };
  // Named members who are awake skip the threshold; if more than two are named, the two highest
  // scores win.
  for (size_t i : ranked(scores, [&](size_t i) { return candidates[i].mentioned && !candidates[i].asleep; })) {
    if (chosen.size() == kMaxSpeakers) break;
    chosen.push_back(candidates[i].oc_id);
  }
  if (chosen.size() < kMaxSpeakers) {
    // The filter runs once, before the loop starts, so it only has to exclude the named members
    // chosen above. The threshold is recomputed per candidate because it depends on how many are
    // already chosen.
    for (size_t i : ranked(scores, [&](size_t i) { return !candidates[i].asleep && !is_chosen(i); })) {
      if (chosen.size() == kMaxSpeakers) break;
      const double threshold = kFirstThreshold * std::pow(kThresholdGrowth, static_cast<double>(chosen.size()));
      if (scores[i] > threshold) chosen.push_back(candidates[i].oc_id);
    }
  }
  return chosen;
}

}  // namespace mirelo
