// Who answers in a group: the asleep test, the score and its byte-exact random
// factor, the pick with its rising threshold, and the candidates built from the
// database (author left out, mentions, interest, affinity).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/hash.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "fixture.h"
#include "groups/selection.h"

namespace mirelo::test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults are neutral: interest 0 and affinity 50 give (0 + 50) x (0.5 + 0.5) = 50 before
// personality and the random factor. A test sets just what it is about.
SpeakerCandidate candidate(std::string id, std::string personality = "", double interest = 0, double affinity = 50,
                           bool asleep = false, bool mentioned = false) {
  return {std::move(id), std::move(personality), "", interest, affinity, asleep, mentioned};
}

// The random factor from its bytes: the seed little-endian, the id, 0xFF.
double random_factor(uint64_t seed, const std::string& id) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((seed >> (8 * i)) & 0xff));
  bytes += id;
  bytes.push_back('\xff');
  // The remainder is cut to six decimals and mapped to the range from 0.8 up to, but not
  // including, 1.2. A remainder of 500000 gives a factor of about 1.0.
  return static_cast<double>(siphash13(bytes) % 1'000'000) / 1'000'000.0 * 0.3999999999999999 + 0.8;
}

TEST(GroupScore, FollowsPersonalityInterestAffinityAndTheSeed) {
  struct Case {
    std::string personality;
    std::string style;
    double interest, affinity, factor;
  };
  const std::vector<Case> cases = {
      {"温柔", "", 0, 50, 1.0},      {"话痨但高冷", "", 0, 50, 1.2},  // the lively list is tested first
      {"有点高冷", "", 30, 50, 0.8}, {"", "怕生", 15, 100, 0.8},
      {"话", "痨", 0, 0, 1.2},       // personality and style are read as one text
  };
  // The third seed has its one set bit in the sixth byte, so a hash that took in just the low 32
  // bits would not match.
  for (uint64_t seed : {uint64_t{1}, uint64_t{97}, uint64_t{1} << 40}) {
    for (const Case& c : cases) {
      SpeakerCandidate s = candidate("oc-" + c.personality, c.personality, c.interest, c.affinity);
      s.speaking_style = c.style;
      // Worked through for 话痨但高冷: 1.2 x 50 x 1.0 = 60 before the random factor. For 怕生 with
      // interest 15 and affinity 100 it is 0.8 x 65 x 1.5 = 78.
      const double expected = c.factor * (c.interest + 50) * (c.affinity / 100 + 0.5) * random_factor(seed, s.oc_id);
      // Compared with a tolerance of a few last digits, because the order of the multiplications
      // may differ. The line after it asks for exact equality, as the same input must give the
      // same score.
      EXPECT_DOUBLE_EQ(talkativeness_score(s, seed), expected) << c.personality << c.style;
      EXPECT_EQ(talkativeness_score(s, seed), talkativeness_score(s, seed));
    }
  }
  // Sleep overrides the rest: awake, this candidate would reach at least 1.2 x 80 x 1.5 x 0.8 =
  // 115.2.
  EXPECT_EQ(talkativeness_score(candidate("x", "话痨", 30, 100, true), 5), 0);
  for (uint64_t seed = 0; seed < 200; ++seed) {
    const double r = random_factor(seed, "x");
    EXPECT_GE(r, 0.8);
    EXPECT_LT(r, 1.2);
  }
}

// A seed under which `c` scores within (low, high].
uint64_t seed_scoring(const SpeakerCandidate& c, double low, double high) {
  // The search is bounded, so if the formula changes and no seed fits, the test fails with a
  // message and does not hang. The lower end is open and the upper end closed, to match a
  // threshold that must be exceeded.
  for (uint64_t seed = 1; seed < 100000; ++seed) {
    const double s = talkativeness_score(c, seed);
    if (s > low && s <= high) return seed;
  }
  ADD_FAILURE() << "no seed scores " << c.oc_id << " within (" << low << ", " << high << "]";
  return 0;
}

TEST(GroupPick, NamedMembersFirstThenARisingThreshold) {
  // Quiet, uninterested and cool: a score of at most 24, never past a threshold.
  auto dull = [](std::string id, bool mentioned = false, bool asleep = false) {
    // The numbers behind that limit: 0.8 for the quiet personality, 50 for no interest and 0.5 for
    // affinity 0 make 20, times a factor below 1.2.
    return candidate(std::move(id), "沉默", 0, 0, asleep, mentioned);
  };
  // Being named does not wake a member, so two sleepers leave nobody to speak.
  EXPECT_THAT(pick_speakers({dull("a", true, true), dull("b", false, true)}, 7), IsEmpty());
  EXPECT_THAT(pick_speakers({dull("a"), dull("b")}, 7), IsEmpty());
  // Both speak although their scores are far below the threshold, because being named is enough.
  // Their order follows the scores and so the seed, hence the two accepted results.
  EXPECT_THAT(pick_speakers({dull("a", true), dull("b", true)}, 7), AnyOf(ElementsAre("a", "b"), ElementsAre("b", "a")));

  // Three named: the two best, best first.
  const std::vector<SpeakerCandidate> three = {dull("a", true), dull("b", true), dull("c", true)};
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& c : three) ranked.emplace_back(talkativeness_score(c, 11), c.oc_id);
  // Sorted by falling score to get the expected order without calling the pick itself. The third
  // named member is dropped, since two is the limit.
  std::ranges::sort(ranked, std::greater<>());
  EXPECT_THAT(pick_speakers(three, 11), ElementsAre(ranked[0].second, ranked[1].second));

  // A talker between the two thresholds speaks first, but not after a named one;
  // a named member who sleeps does not raise the threshold.
  const SpeakerCandidate talker = candidate("t", "", 15, 50);
  // The first speaker must pass 55 and the second 1.5 times that, 82.5. This talker scores 65
  // times the random factor, between 52 and 78, so some seeds take it past the first threshold but
  // none past the second.
  const uint64_t seed = seed_scoring(talker, 55, 82.5);
  // The named member fills the first place with a low score, so the talker now faces 82.5 and
  // stays silent. In the next line the named one sleeps, fills no place, and 55 applies again.
  EXPECT_THAT(pick_speakers({dull("n", true), talker}, seed), ElementsAre("n"));
  EXPECT_THAT(pick_speakers({dull("n", true, true), talker}, seed), ElementsAre("t"));
  EXPECT_THAT(pick_speakers({talker, dull("q")}, seed), ElementsAre("t"));

  // Past the second threshold too: named first, then the talker.
  const SpeakerCandidate loud = candidate("l", "话痨", 30, 100);  // at least 115
  // The louder member has the higher score and is listed first, yet the named one still leads.
  EXPECT_THAT(pick_speakers({loud, dull("n", true)}, 3), ElementsAre("n", "l"));
}

TEST(GroupPick, TheFirstSpeakerNeedsMoreThan55) {
  const SpeakerCandidate plain = candidate("p");
  // A neutral candidate scores from 40 to just under 60, so both bands can be met. A score of
  // exactly 55 belongs to the lower band and must not speak.
  const uint64_t low = seed_scoring(plain, 40, 55);
  const uint64_t high = seed_scoring(plain, 55, 60);
  EXPECT_THAT(pick_speakers({plain}, low), IsEmpty());
  EXPECT_THAT(pick_speakers({plain}, high), ElementsAre("p"));
}

TEST(GroupAsleep, ASleepSlotInForceOnly) {
  OcPersona p;
  struct Case {
    std::string schedule;
    std::string at;
    bool asleep;
  };
  // A schedule that is empty or cannot be parsed counts as awake. At 03:00 no slot of the day has
  // begun, so the last one, from 23:00, is still in force. The nap at 13:30 shows that 午睡 counts
  // as sleep too.
  const std::vector<Case> cases = {
      {"{}", "03:00", false},
      {"", "03:00", false},
      {"not json", "03:00", false},
      {R"({"08:00":{"location":"学校","activity":"上课"},"23:00":{"location":"家","activity":"睡觉"}})", "03:00", true},
      {R"({"08:00":{"location":"学校","activity":"上课"},"23:00":{"location":"家","activity":"睡觉"}})", "09:00", false},
      {R"({"13:00":{"location":"家","activity":"午睡"},"14:00":{"location":"家","activity":"看书"}})", "13:30", true},
  };
  for (const Case& c : cases) {
    p.daily_schedule = c.schedule;
    EXPECT_EQ(is_asleep_at(p, c.at), c.asleep) << c.schedule << " " << c.at;
  }
}

TEST(GroupEdges, AnOcEdgeInEitherDirection) {
  auto edge = [](std::string src_type, std::string src, std::string dst, std::string label) {
    RelEdge e;
    e.src_type = std::move(src_type);
    e.src_id = std::move(src);
    e.dst_type = "oc";
    e.dst_id = std::move(dst);
    e.label = std::move(label);
    return e;
  };
  // The NPC edge comes first and joins the same two ids, so it is found unless the source type is
  // checked. Of the two OC edges the earlier in the list wins, whichever way round the pair is
  // asked for.
  const std::vector<RelEdge> edges = {edge("npc", "a", "b", "npc"), edge("oc", "b", "a", "first"),
                                      edge("oc", "a", "b", "second")};
  // Stops the test on null, because the next lines read through the pointer.
  ASSERT_NE(find_oc_edge_between(edges, "a", "b"), nullptr);
  EXPECT_EQ(find_oc_edge_between(edges, "a", "b")->label, "first");
  EXPECT_EQ(find_oc_edge_between(edges, "b", "a")->label, "first");
  EXPECT_EQ(find_oc_edge_between(edges, "a", "c"), nullptr);
}

// Builds candidates from real rows. The three OCs share a world, so a place on its map counts for
// all of them, while NPC profiles belong to one OC.
class GroupCandidates : public ::testing::Test, public GroupEnv {
 protected:
  void SetUp() override {
    a1 = make_oc("阿一");
    a2 = make_oc("阿二", world_of(a1));
    a3 = make_oc("阿三", world_of(a1));
  }
  void add_npc(const std::string& oc, const std::string& name) const {
    sql(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) "
                    "VALUES ('{0}-{1}', '{0}', '{1}', '', '', CURRENT_TIMESTAMP)",
                    oc, name));
  }
  void add_edge(const std::string& src, const std::string& dst, double affinity) const {
    sql(fmt::format("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, affinity) "
                    "VALUES ('{0}-{1}', '{2}', 'oc', '{0}', 'oc', '{1}', {3})",
                    src, dst, world_of(src), affinity));
  }
  // Returns a pointer into the given list, valid while that list lives, or null if the id is not
  // in it.
  const SpeakerCandidate* find(const std::vector<SpeakerCandidate>& list, const std::string& id) const {
    for (const auto& c : list)
      if (c.oc_id == id) return &c;
    return nullptr;
  }

  std::string a1, a2, a3;
  const TimePoint noon = parse_utc("2026-03-01 12:00:00", kDateTimeFmt).value();
};

TEST_F(GroupCandidates, AuthorLeftOutNamesAndInterestCounted) {
  const Group g = group(make_group({a1, a2, a3}, false));
  set_schedule(a3, kAlwaysAsleep);
  add_npc(a1, "小林");
  add_npc(a1, "老王");
  auto map = get_or_create_map(db(), world_of(a1)).value();
  ASSERT_TRUE(insert_map_pin(db(), map.map_id, 0, 0, "湖边", "", std::nullopt));

  // One message exercises the interest sources together: the name of a1, two people known to a1
  // alone, and a place in the shared world. So a1 reaches the cap while a2 is left with the place.
  auto from_user = build_speaker_candidates(db(), g, "user", "user", "阿一和小林、老王在湖边", noon);
  ASSERT_EQ(from_user.size(), 3u);
  EXPECT_EQ(from_user[0].oc_id, a1);
  EXPECT_TRUE(from_user[0].mentioned);
  EXPECT_EQ(from_user[0].interest, 30);  // name, two people and a place: capped
  EXPECT_EQ(from_user[0].core_personality, "温柔");
  EXPECT_FALSE(from_user[1].mentioned);
  EXPECT_EQ(from_user[1].interest, 15);  // the place of their world
  EXPECT_TRUE(from_user[2].asleep);
  // The user has no relation row with an OC, so a message from the user gives the middle value to
  // each candidate.
  for (const auto& c : from_user) EXPECT_EQ(c.affinity, 50);

  auto from_a1 = build_speaker_candidates(db(), g, "oc", a1, "随便说说", noon);
  EXPECT_EQ(find(from_a1, a1), nullptr);
  EXPECT_EQ(from_a1.size(), 2u);

  // A member without a persona is no candidate.
  sql(fmt::format("DELETE FROM oc_personas WHERE user_id = '{}'", a2));
  // The row in group_members is still there; the missing persona alone takes the member out,
  // leaving two of three.
  EXPECT_EQ(build_speaker_candidates(db(), g, "user", "user", "hi", noon).size(), 2u);
}

TEST_F(GroupCandidates, AffinityFromTheEdgeInCanonGroupsAndTheGroupRowElsewhere) {
  // The same pair gets a canon group and a plain one, with 80 on the world edge and 20 on the
  // group row. The value that comes back tells which of the two was read.
  const Group canon = group(make_group({a1, a2}, true));
  const Group plain = group(make_group({a1, a2}, false));
  add_edge(a2, a1, 80);  // a2 is the edge's source
  sql(fmt::format("INSERT INTO group_relations (group_id, oc_a, oc_b, affinity) VALUES ('{}', '{}', '{}', 20)",
                  plain.group_id, std::min(a1, a2), std::max(a1, a2)));

  // With one OC as author the other is the sole candidate, so at(0) is the partner. Both
  // directions must give 80, although the edge is stored just one way.
  EXPECT_EQ(build_speaker_candidates(db(), canon, "oc", a2, "x", noon).at(0).affinity, 80);
  EXPECT_EQ(build_speaker_candidates(db(), canon, "oc", a1, "x", noon).at(0).affinity, 80);
  EXPECT_EQ(build_speaker_candidates(db(), plain, "oc", a1, "x", noon).at(0).affinity, 20);
  EXPECT_EQ(build_speaker_candidates(db(), canon, "user", "user", "x", noon).at(0).affinity, 50);
  // Neither a group row nor an edge exists for this pair, so the value falls back to 50.
  const Group fresh = group(make_group({a1, a3}, false));
  EXPECT_EQ(build_speaker_candidates(db(), fresh, "oc", a1, "x", noon).at(0).affinity, 50);
}

}  // namespace
}  // namespace mirelo::test
