// One OC member of a group writes one reply: its own system prompt plus the
// group's blocks, the group's last 40 messages seen from that OC, one model
// call, and the reply screen.  Nothing is stored here: every group path (a
// turn, the crisis reply, a topic start, a wake-up, a back-filled conversation)
// decides what to do with the reply.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "db/groups.h"
#include "db/persona.h"
#include "db/relgraph.h"
#include "deepseek/client.h"

namespace mirelo {

// A line of the conversation that is not stored yet: a back-filled message
// still being generated.
using ExtraGroupLine = BackfillGroupMessage;

enum class MemberReplyKind {
  Reply,    // accepted; the text as the model gave it
  Skipped,  // no persona, the OC is no longer registered, or the reply was empty or screened out
  Failed,   // the model call failed
};

struct MemberReplyOutcome {
  MemberReplyKind kind = MemberReplyKind::Skipped;
  std::string reply;
  ApiError error;
};

inline constexpr double kGroupReplyTemperature = 0.85;
inline constexpr uint32_t kGroupReplyTokens = 500;

// `now_wall` is the local time the member is shown (the turn's time, or a
// back-filled moment); `instruction` becomes the prompt's last line.  Blocks for
// the model call.
MemberReplyOutcome call_group_member(const std::filesystem::path& db, const Group& group, std::string_view oc_id,
                                     const std::vector<ExtraGroupLine>& extra, TimePoint now_wall,
                                     std::optional<std::string_view> instruction, RequestKind kind);

std::string build_group_system_prompt(const std::filesystem::path& db, std::string_view oc_id,
                                      const OcPersona& persona, const Group& group, bool crisis,
                                      const std::vector<RelEdge>& edges, std::optional<std::string_view> instruction,
                                      TimePoint now_wall);

// The history as the speaking OC sees it, without the system message.
std::vector<ApiMessage> build_group_message_list(const std::filesystem::path& db, std::string_view group_id,
                                                 std::string_view oc_id, const OcPersona& persona,
                                                 const std::vector<ExtraGroupLine>& extra);

// The system prompt followed by the history: what one member call sends.
std::vector<ApiMessage> group_member_messages(const std::filesystem::path& db, const Group& group,
                                              std::string_view oc_id, const OcPersona& persona, bool crisis,
                                              const std::vector<ExtraGroupLine>& extra,
                                              std::optional<std::string_view> instruction, TimePoint now_wall);

// (OC id, name) of the other members with a persona, in member order.
std::vector<std::pair<std::string, std::string>> list_other_member_names(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::string_view oc_id);

// The world's relation edges of a group with a world; none otherwise or on a
// failed read.
std::vector<RelEdge> group_world_edges(const std::filesystem::path& db, const Group& group);

}  // namespace mirelo
