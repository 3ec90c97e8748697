/*
 * Decides who answers a user's comment on a moment, asks the model once for all the answers and
 * stores those that pass the checks. The draws depend only on the seed and on the NPC list, and
 * they come first, so a comment nobody answers costs no request. The model's reply is then parsed,
 * matched against the repliers drawn and filtered, because it may hold answers nobody asked for.
 * Storing happens in one write tied to the OC's existence, and the event follows only after that
 * write.
 */
#include "commands/moments/comment_reply.h"

#include <algorithm>
#include <utility>

#include "base/hash.h"
#include "base/text.h"
#include "db/chat.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/content_policy.h"
#include "deepseek/guards.h"

namespace mirelo {

namespace {

constexpr int64_t kChatRowsInPrompt = 12;
constexpr double kReplyTemperature = 0.8;
constexpr uint32_t kReplyMaxTokens = 400;
// Compared with a strict less-than, so draws 0 to 6499 pass, which is 6500 of 10000.
constexpr uint32_t kHostAnswersBelow = 6500;  // 0.65
constexpr size_t kMostNpcRepliers = 2;
constexpr std::string_view kFence = "```";
constexpr std::string_view kTag = "moments";

struct MomentCommentsUpdated {
  int64_t moment_id = 0;
  static constexpr auto json =
      json_record("MomentCommentsUpdated", json_field("moment_id", &MomentCommentsUpdated::moment_id));
};

uint32_t draw_of(uint64_t mixed) { return static_cast<uint32_t>(mixed % 10000); }

// An NPC's chance in ten-thousandths: 0.05 + 0.003 × affinity, kept within
// 0.03..0.4.  Whole numbers, so a draw equal to the chance compares exactly.
int64_t npc_chance(int32_t affinity) { return std::clamp<int64_t>(500 + 30 * int64_t{affinity}, 300, 4000); }

// Taken by value so the strings can be moved out of a profile the caller gives up. Affinity
// matters only for the draw and is not carried over.
NpcBrief brief_of(NpcProfileView npc) {
  return {std::move(npc.npc_name), std::move(npc.personality), std::move(npc.role)};
}

// One fenced block: the opening line goes, CR before each LF goes, one closing
// fence at the very end goes.
std::string strip_code_fence(std::string_view text) {
  // The whole first line goes, so a language word after the backticks goes with it. Text without
  // any LF leaves nothing.
  const size_t first_lf = text.find('\n');
  std::string_view rest = first_lf == std::string_view::npos ? std::string_view() : text.substr(first_lf + 1);
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      out += line;
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += line;
    out += '\n';
    rest.remove_prefix(lf + 1);
  }
  // Relies on the caller having trimmed the text, otherwise a trailing newline would hide the
  // closing fence. For example, "```json\r\n{}\r\n```" becomes "{}\n```" in the loop, then "{}\n",
  // then "{}".
  if (out.ends_with(kFence)) out.resize(out.size() - kFence.size());
  return std::string(trim_ws(out));
}

// One answer to store under the user's comment.
struct CommentAnswer {
  // A view is enough because only string literals are passed here.
  std::string_view author_type;  // "oc" or "npc"
  std::string author_name;
  std::string text;
};

// An answer as it may be shown: trimmed and cut; none when empty or when it is
// not words the OC or an NPC may say.
std::optional<std::string> kept_answer(std::string_view text) {
  // Trimmed first so that leading blanks do not use up the limit, and cut before the checks so
  // that they judge the very text that would be stored.
  std::string_view answer = cut_chars(trim_ws(text), kCommentReplyMaxChars);
  if (answer.empty() || contains_ai_phrase(answer) || content_policy_hit(PolicyScope::Reply, answer))
    return std::nullopt;
  return std::string(answer);
}

}  // namespace

std::optional<ReplyPayload> parse_comment_reply(std::string_view reply) {
  std::string_view text = trim_ws(reply);
  // Declared outside the block because text becomes a view into it and is read after the block
  // ends.
  std::string unfenced;
  if (text.size() > 2 && text.starts_with(kFence)) {
    unfenced = strip_code_fence(text);
    text = unfenced;
  }
  auto payload = read_json<ReplyPayload>(text);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

uint64_t comment_reply_seed(int64_t moment_id, int64_t comment_id) {
  // Unsigned arithmetic, so large ids wrap around instead of overflowing.
  return (static_cast<uint64_t>(moment_id) ^ 0x9e3779b9ULL) + static_cast<uint64_t>(comment_id) * kSplitmix64Gamma;
}

uint32_t host_reply_draw(uint64_t seed) { return draw_of(splitmix64_mix(seed)); }

uint32_t npc_reply_draw(uint64_t seed, size_t position) {
  // The + 1 keeps the NPC at position 0 from repeating the host's draw, which mixes the bare seed.
  return draw_of(splitmix64_mix(seed + (static_cast<uint64_t>(position) + 1) * kSplitmix64Gamma));
}

CommentRepliers choose_comment_repliers(const MomentRow& moment, std::vector<NpcProfileView> npcs, uint64_t seed) {
  CommentRepliers who;
  const bool host_drawn = host_reply_draw(seed) < kHostAnswersBelow;
  if (moment.author_type == "npc") {
    // Its author answers alone, and only while it is one of the recent active NPCs.
    auto author = std::find_if(npcs.begin(), npcs.end(),
                               [&](const NpcProfileView& n) { return n.npc_name == moment.author_name; });
    // Nobody is set yet, so anyone() is false and the task ends before any request.
    if (author == npcs.end()) return who;
    who.npc_host = NpcBrief{moment.author_name, std::move(author->personality), std::move(author->role)};
    who.host_answers = host_drawn;
    return who;
  }
  who.host_answers = host_drawn;
  // Other author types keep the host's draw but get no further NPCs.
  if (moment.author_type != "oc") return who;
  // Stable, so NPCs of equal affinity stay in the order given, most recent first. The position
  // after sorting feeds the draw, so this order is part of the result.
  std::stable_sort(npcs.begin(), npcs.end(),
                   [](const NpcProfileView& a, const NpcProfileView& b) { return a.affinity > b.affinity; });
  // Stops once two are chosen, so high affinity gives both an earlier turn and a better chance.
  // Affinity 50 gives 500 + 1500 = 2000, passing on draws 0 to 1999; affinity 200 would give 6500
  // and is held at 4000.
  for (size_t i = 0; i < npcs.size() && who.npcs.size() < kMostNpcRepliers; ++i)
    if (npc_chance(npcs[i].affinity) > npc_reply_draw(seed, i)) who.npcs.push_back(brief_of(std::move(npcs[i])));
  return who;
}

void reply_to_moment_comment(AppHandle app, const CommentReplyJob& job) {
  auto npcs = list_recent_active_npcs(job.db, job.oc_id);
  // A failed NPC lookup counts as an empty list: the OC may still answer on her own moment, while
  // an NPC's moment gets nobody.
  CommentRepliers who = choose_comment_repliers(job.moment, npcs ? std::move(*npcs) : std::vector<NpcProfileView>{},
                                                comment_reply_seed(job.moment.id, job.comment_id));
  if (!who.anyone()) return;
  auto persona = load_persona(job.db, job.oc_id);
  if (!persona || !*persona) return;

  MomentCommentInput input;
  input.persona = std::move(**persona);
  input.author = job.moment.author_name;
  input.moment_text = job.moment.text_content;
  input.user_comment = job.comment_text;
  // The chat is only background for the prompt; if it cannot be loaded, the request goes out
  // without it.
  if (auto rows = load_recent_chat(job.db, job.oc_id, kChatRowsInPrompt))
    for (ChatRow& r : *rows) input.recent_messages.push_back({std::move(r.role), std::move(r.content)});
  // Copied, not moved, because who is needed again to check the reply.
  input.allowed_npcs = who.npcs;
  input.host_replies = who.host_answers;
  input.npc_author = who.npc_host;
  if (oc_gone(job.db, job.oc_id, kTag)) return;
  auto reply = call_chat_api_text(job.db, build_moment_comment_prompt(input), kReplyTemperature, kReplyMaxTokens,
                                  RequestKind::Life);
  if (!reply) return;
  auto payload = parse_comment_reply(*reply);
  if (!payload) return;

  std::vector<CommentAnswer> answers;
  auto keep = [&](std::string_view author_type, std::string_view author_name, std::string_view text) {
    if (auto answer = kept_answer(text)) answers.push_back({author_type, std::string(author_name), std::move(*answer)});
  };
  // The model may fill in a host text although the draw kept the host silent; such a text is
  // dropped.
  if (who.host_answers && payload->host) {
    if (who.npc_host)
      keep("npc", job.moment.author_name, *payload->host);
    else
      keep("oc", input.persona.oc_name, *payload->host);
  }
  for (const NpcReply& r : payload->npcs) {
    // Names must match exactly; an NPC the model brought in by itself is ignored.
    const bool chosen = std::any_of(who.npcs.begin(), who.npcs.end(), [&](const NpcBrief& n) { return n.name == r.name; });
    if (chosen) keep("npc", r.name, r.text);
  }
  if (answers.empty()) return;
  // The OC may have been deleted while the model answered: the answers are
  // stored with the look at the registry, all of them or none.
  auto stored = write_while_oc_exists(job.db, job.oc_id, [&](Connection& conn) -> std::expected<int, std::string> {
    int n = 0;
    for (const CommentAnswer& a : answers)
      if (insert_moment_comment(conn, job.oc_id, job.moment.id, a.author_type, a.author_name, a.text)) ++n;
    return n;
  });
  if (ends_for_gone_oc(stored, kTag, job.oc_id)) return;
  if (stored && *stored > 0)
    app.events.emit("moment-comments-updated", to_json(MomentCommentsUpdated{job.moment.id}), EventTarget::all());
}

}  // namespace mirelo
