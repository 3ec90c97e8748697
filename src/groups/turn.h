// One user message in a group, from the stored message to the stored replies:
// each message that lands (the user's, then each OC reply) may draw answers
// from up to two members, in up to three waves, while today's count of OC group
// messages stays below 100.  A crisis message gets one comforting reply
// instead.  The OCs that spoke then get a memory extraction pass.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/time.h"
#include "db/groups.h"

namespace mirelo {

// A message waiting for answers: the user's, or one OC's whole reply.
struct GroupTrigger {
  std::string author_type;  // "user" or "oc"
  std::string author_id;
  std::string content;      // an OC reply before it was split
  int64_t message_id = 0;   // the stored message (an OC reply's last part): the selection's seed
  uint32_t depth = 0;       // 0 for the message that starts the loop
};

inline constexpr uint32_t kMaxTriggerDepth = 2;

struct ReplyLoop {
  std::deque<GroupTrigger> queue;
  std::optional<int64_t> budget;  // OC messages the loop may still store; none: no limit
  bool first_call_made = false;
  bool all_calls_life = false;    // every call "life", and no quota failure ends the loop
  std::vector<std::string> spoken;  // one entry per reply that stored a part
  TimePoint now_wall;               // the local time of every call
  bool group_gone = false;          // the group was dissolved: the loop stopped, nothing more is written
};

// How the parts of one reply are stored.
struct PartStore {
  std::optional<int64_t>* budget = nullptr;  // lowered per stored part; 0 stops storing
  bool capped = true;   // stop at the daily cap
  bool counted = true;  // raise today's count per stored part
  std::string_view log_tag;
  std::string_view failure_line;  // "{}": the database error
};

struct StoredParts {
  std::vector<int64_t> ids;
  bool cut_short = false;   // the cap or the budget stopped the storing
  bool group_gone = false;  // the group was dissolved: nothing more may be written for it
  bool oc_gone = false;     // the OC was deleted: nothing more may be written for her
};

// Stores each part as the OC's message with its seen mark and count, one
// transaction a part; a part that fails to store is logged and skipped.  A
// group that is gone, or an OC that is, stops it with one log line.
StoredParts store_reply_parts(const std::filesystem::path& db, std::string_view group_id, std::string_view oc_id,
                              const std::vector<std::string>& parts, const PartStore& how);

// True once today's OC group messages reached the daily cap.
bool daily_cap_reached(const std::filesystem::path& db);

// The reply loop; blocks for the model calls one after another.
void orchestrate_group_replies(const std::filesystem::path& db, const Group& group, ReplyLoop& loop);

// The crisis reply: one member answers with the crisis prompt, or with the
// fixed text when the model gives nothing usable.
void run_group_crisis_reply(const std::filesystem::path& db, const Group& group, std::string_view content,
                            TimePoint now_wall);

// The background task of one user message.
void run_group_turn(Runtime& runtime, const std::filesystem::path& db, std::string_view group_id,
                    GroupTrigger trigger);

}  // namespace mirelo
