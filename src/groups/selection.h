// Who answers a message in a group: one record per OC member that may speak,
// a talkativeness score with a random factor reproducible from a seed, and the
// pick of at most two speakers (members named in the message first, then those
// whose score clears a threshold that rises with each speaker chosen).
//
// Also the group code's one asleep test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "db/groups.h"
#include "db/persona.h"
#include "db/relgraph.h"

namespace mirelo {

struct SpeakerCandidate {
  std::string oc_id;
  std::string core_personality;
  std::string speaking_style;
  double interest = 0;   // 0..30: how much the message touches the member's world
  double affinity = 50;  // towards the message's author
  bool asleep = false;
  bool mentioned = false;
};

// Asleep when the schedule's slot in force at `hh_mm` (local "%H:%M") is a
// sleep slot; no slot means awake.
bool is_asleep_at(const OcPersona& persona, std::string_view hh_mm);

// The group's OC members that may answer a message of this author, in member
// order: never the author itself, never a member without a persona.  `now_wall`
// is the local time of the turn.  Failed reads leave things out; never fails.
std::vector<SpeakerCandidate> build_speaker_candidates(const std::filesystem::path& db, const Group& group,
                                                       std::string_view author_type, std::string_view author_id,
                                                       std::string_view content, TimePoint now_wall);

// Pure: the same candidate and seed always give the same score.
double talkativeness_score(const SpeakerCandidate& candidate, uint64_t seed);

// At most two OC ids in speaking order.
std::vector<std::string> pick_speakers(const std::vector<SpeakerCandidate>& candidates, uint64_t seed);

// The first OC-to-OC edge between the two OCs, in either direction; null when
// none.  The pointer refers into `edges`.
const RelEdge* find_oc_edge_between(const std::vector<RelEdge>& edges, std::string_view oc_1, std::string_view oc_2);

}  // namespace mirelo
