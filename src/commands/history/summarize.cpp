/*
 * Asks the chat model for a summary of one document and stores it. The document is loaded and
 * checked first, so a missing or blank one costs no request. The answer is trimmed, screened and
 * cut before it replaces the stored summary; any earlier failure leaves that summary as it was.
 */
#include "commands/history/summarize.h"

#include <fmt/core.h>

#include "base/text.h"
#include "db/history.h"
#include "db/meta.h"
#include "deepseek/guards.h"

namespace mirelo {

namespace {

#include "commands/history/summary_texts.inc"

}  // namespace

std::expected<std::string, std::string> summarize_history(const std::filesystem::path& db, int64_t id,
                                                          std::chrono::milliseconds timeout) {
  // Kept for the final update too: the model call takes time, and the result must go to the OC the
  // document was read from.
  const std::string oc_id = get_active_oc_id(db);
  auto doc = get_oc_history(db, oc_id, id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return std::unexpected(std::string(kHistoryDocMissing));
  if (trim_ws((*doc)->body).empty()) return std::unexpected(std::string(kHistoryBodyEmpty));

  std::vector<ApiMessage> messages{
      {"system", std::string(kSummarySystem)},
      {"user", fmt::format(fmt::runtime(kSummaryUser), cut_chars((*doc)->body, kSummaryInputChars))}};
  auto answer = call_chat_api_text(db, std::move(messages), 0.3, 400, RequestKind::Life, timeout);
  if (!answer) return std::unexpected(fmt::format(fmt::runtime(kApiFailed), answer.error()));
  const std::string_view trimmed = trim_ws(*answer);
  // Tested on the full trimmed answer, before the cut could drop a telltale phrase from its end.
  if (contains_ai_phrase(trimmed)) return std::unexpected(std::string(kSummaryRefused));
  std::string summary(cut_chars(trimmed, kHistorySummaryLimit));
  if (auto r = update_oc_history_summary(db, oc_id, id, summary, "ai"); !r) return std::unexpected(r.error());
  return summary;
}

}  // namespace mirelo
