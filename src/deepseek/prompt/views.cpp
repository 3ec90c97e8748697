/*
 * Builds prompt text from relation edges, past documents and calendar entries. The relation and
 * history builders read their rows from the database on each call, while the schedule builders
 * format entries the caller already holds. Headings and joining words come from view_text, and a
 * heading is returned only when at least one item follows it.
 */
#include "deepseek/prompt/views.h"

#include <fmt/core.h>

#include "base/text.h"
#include "db/history.h"
#include "db/relgraph.h"
#include "deepseek/prompt/view_texts.h"

namespace mirelo {

using namespace view_text;

namespace {

// Up to four items of one direction: labelled edges only.  The OC's own view is
// the forward side when it is the edge's source.
std::string view_items(const std::vector<OcEdgeView>& edges, bool own) {
  std::string out;
  int n = 0;
  for (const OcEdgeView& e : edges) {
    // Picks the side that states the wanted view. With `own` true, an edge that starts at the OC
    // gives its forward label; with `own` false, an edge that starts at the other person does, as
    // that person's view is then the forward one.
    const bool forward = own == e.oc_is_source;
    std::string_view label = trim_ws(forward ? e.label : e.reverse_label);
    std::string_view summary = trim_ws(forward ? e.summary : e.reverse_summary);
    // Skipped before the count, so an edge without a label on this side takes none of the four
    // places.
    if (label.empty()) continue;
    out += summary.empty() ? fmt::format(kViewItem, e.other_name, label)
                           : fmt::format(kViewItemWithSummary, e.other_name, label, summary);
    if (++n == 4) break;
  }
  return out;
}

std::optional<std::string> schedule_block(const std::vector<CalendarEvent>& events, std::string_view today,
                                          bool for_oc) {
  if (events.empty()) return std::nullopt;
  std::string items;
  for (size_t i = 0; i < events.size() && i < 5; ++i) {
    const CalendarEvent& e = events[i];
    // A date other than today's reads as tomorrow, so the list must hold entries of these two days
    // only.
    std::string_view day = e.date == today ? kDayToday : kDayTomorrow;
    if (i > 0) items += kScheduleJoin;
    items += e.time && !e.time->empty() ? fmt::format(kScheduleTimedItem, day, *e.time, e.text)
                                        : fmt::format(kScheduleItem, day, e.text);
  }
  return for_oc ? fmt::format(kOcScheduleLine, items) : fmt::format(kUserScheduleLine, items);
}

}  // namespace

std::optional<std::string> build_relgraph_view_block(const std::filesystem::path& db, std::string_view oc_id) {
  auto edges = list_oc_edge_views(db, oc_id);
  if (!edges) return std::nullopt;
  std::string mine = view_items(*edges, true);
  std::string theirs = view_items(*edges, false);
  if (mine.empty() && theirs.empty()) return std::nullopt;
  std::string out;
  if (!mine.empty()) out += std::string(kViewMine) + mine + "\n";
  if (!theirs.empty()) out += std::string(kViewTheirs) + theirs + "\n";
  return out;
}

std::optional<std::string> build_oc_history_block(const std::filesystem::path& db, std::string_view oc_id) {
  constexpr size_t kLimit = 399;
  auto docs = list_oc_histories(db, oc_id);
  if (!docs) return std::nullopt;
  std::string out(kPastHeading);
  size_t chars = char_count(out);
  size_t added = 0;
  for (const HistorySummary& doc : *docs) {
    std::string_view summary = trim_ws(doc.summary);
    if (summary.empty()) continue;
    // Keeps the index inside kPastNumbers, and keeps the unsigned kLimit - chars from wrapping
    // below zero.
    if (added == std::size(kPastNumbers) || chars >= kLimit) break;
    std::string item = fmt::format(kPastItem, kPastNumbers[added], trim_ws(doc.title), summary);
    size_t item_chars = char_count(item);
    ++added;
    // With 300 characters used, 99 remain: a 120-character item is cut to 99 and ends the block.
    if (item_chars > kLimit - chars) {
      out += cut_chars(item, kLimit - chars);
      break;
    }
    out += item;
    chars += item_chars;
  }
  if (added == 0) return std::nullopt;
  // Added after the limit, so a full block is 400 characters long with its line break.
  out += '\n';
  return out;
}

std::optional<std::string> build_oc_schedule_block(const std::vector<CalendarEvent>& events, std::string_view today) {
  return schedule_block(events, today, true);
}

std::optional<std::string> build_user_schedule_block(const std::vector<CalendarEvent>& events,
                                                     std::string_view today) {
  return schedule_block(events, today, false);
}

}  // namespace mirelo
