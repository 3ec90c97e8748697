// The answers under a user's comment on a moment: on the OC's own moment the OC
// and up to two of its NPCs, on an NPC's moment that NPC.  Who answers comes from
// draws seeded by the moment and comment ids, so the same comment always gets the
// same repliers; all answers come from one model request.  The task runs once
// and ends quietly on every failure; the user's comment stays.  Its one log
// line is for an OC deleted meanwhile: she is looked up before the request and
// in the transaction that stores the answers, and gone, nothing is stored and
// nothing announced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "commands/queue/settle.h"
#include "db/moments.h"
#include "db/npc.h"
#include "deepseek/prompt/side_prompts.h"

namespace mirelo {

inline constexpr size_t kCommentReplyMaxChars = 120;

struct NpcReply {
  std::string name;
  std::string text;

  bool operator==(const NpcReply&) const = default;
  static constexpr auto json =
      json_record("NpcReply", json_field("name", &NpcReply::name), json_field("text", &NpcReply::text));
};

// What the model answers: the host's text (null when it stays silent) and the NPCs'.
struct ReplyPayload {
  std::optional<std::string> host;
  std::vector<NpcReply> npcs;

  bool operator==(const ReplyPayload&) const = default;
  static constexpr auto json = json_record("ReplyPayload", json_field_or_default("host", &ReplyPayload::host),
                                           json_field_or_default("npcs", &ReplyPayload::npcs));
};

// The reply read whole (after one optional code fence) as a ReplyPayload; none
// for anything else, prose around the JSON included.
std::optional<ReplyPayload> parse_comment_reply(std::string_view reply);

// Draws in ten-thousandths (0..9999), from the splitmix64 output function.
uint64_t comment_reply_seed(int64_t moment_id, int64_t comment_id);
uint32_t host_reply_draw(uint64_t seed);
uint32_t npc_reply_draw(uint64_t seed, size_t position);

// Who answers a comment.
struct CommentRepliers {
  bool host_answers = false;
  std::optional<NpcBrief> npc_host;  // the moment's NPC author; none for the OC's moment
  std::vector<NpcBrief> npcs;        // further NPCs, in the order chosen (OC's moments only)

  bool anyone() const { return host_answers || !npcs.empty(); }
};

// `npcs`: the OC's recently seen active NPCs, most recent first.  An NPC's moment
// whose author is not among them gets nobody.
CommentRepliers choose_comment_repliers(const MomentRow& moment, std::vector<NpcProfileView> npcs, uint64_t seed);

// What the reply task is handed when the user's comment is stored.
struct CommentReplyJob {
  std::filesystem::path db;
  std::string oc_id;  // the active OC, which owns the moment
  MomentRow moment;
  std::string comment_text;  // trimmed
  int64_t comment_id = 0;
};

// The task body: draws, one model request, the kept answers stored in one
// transaction, then `moment-comments-updated` when at least one was stored.
// Blocks for the request.
void reply_to_moment_comment(AppHandle app, const CommentReplyJob& job);

}  // namespace mirelo
