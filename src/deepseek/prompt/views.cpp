#include "deepseek/prompt/views.h"

#include <fmt/core.h>

#include "base/text.h"
#include "db/history.h"
#include "db/query.h"
#include "db/worlds.h"
#include "deepseek/prompt/view_texts.h"

namespace mirelo {

using namespace view_text;

namespace {

struct Edge {
  std::string name;  // the other end, as resolved
  std::string own_label, own_summary;
  std::string their_label, their_summary;
};

// The other end's name; none when it is missing, inactive or of an unknown type.
std::expected<std::optional<std::string>, std::string> node_name(Connection& conn, std::string_view type,
                                                                 std::string_view id) {
  std::string_view sql;
  if (type == "oc") {
    sql = "SELECT display_name FROM oc_registry WHERE oc_id=?1";
  } else if (type == "light") {
    sql = "SELECT name FROM rel_light_nodes WHERE node_id=?1";
  } else if (type == "npc") {
    sql = "SELECT npc_name FROM npc_profiles WHERE id=?1 AND active=1";
  } else {
    return std::optional<std::string>{};
  }
  auto stmt = prepare_bound(conn, sql, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return read_optional_text(*stmt, 0);
}

std::expected<std::vector<Edge>, std::string> load_edges(const std::filesystem::path& db, std::string_view world_id,
                                                         std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn,
                            "SELECT src_type, src_id, dst_type, dst_id, label, summary, reverse_label, reverse_summary, "
                            "created_at\n         FROM rel_edges\n         WHERE world_id=?1 AND ((src_type='oc' AND "
                            "src_id=?2) OR (dst_type='oc' AND dst_id=?2))\n         ORDER BY created_at ASC",
                            world_id, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  static constexpr const char* kNames[] = {"src_type", "src_id", "dst_type", "dst_id", "label",
                                           "summary", "reverse_label", "reverse_summary", "created_at"};
  auto rows = collect_rows<std::vector<std::string>>(
      *stmt, [](const Statement& s) -> std::expected<std::vector<std::string>, std::string> {
        std::vector<std::string> cols;
        for (int i = 0; i < 9; ++i) {
          auto v = read_text(s, i, kNames[i]);
          if (!v) return std::unexpected(v.error());
          cols.push_back(std::move(*v));
        }
        return cols;
      });
  if (!rows) return std::unexpected(rows.error());

  std::vector<Edge> edges;
  for (auto& c : *rows) {
    bool oc_is_source = c[0] == "oc" && c[1] == oc_id;
    auto name = oc_is_source ? node_name(*conn, c[2], c[3]) : node_name(*conn, c[0], c[1]);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    if (oc_is_source) {
      edges.push_back({std::move(**name), c[4], c[5], c[6], c[7]});
    } else {
      edges.push_back({std::move(**name), c[6], c[7], c[4], c[5]});
    }
  }
  return edges;
}

// Up to four items of one direction: labelled edges only.
std::string view_items(const std::vector<Edge>& edges, bool own) {
  std::string out;
  int n = 0;
  for (const Edge& e : edges) {
    std::string_view label = trim_ws(own ? e.own_label : e.their_label);
    std::string_view summary = trim_ws(own ? e.own_summary : e.their_summary);
    if (label.empty()) continue;
    out += summary.empty() ? fmt::format(kViewItem, e.name, label)
                           : fmt::format(kViewItemWithSummary, e.name, label, summary);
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
    std::string_view day = e.date == today ? kDayToday : kDayTomorrow;
    if (i > 0) items += kScheduleJoin;
    items += e.time && !e.time->empty() ? fmt::format(kScheduleTimedItem, day, *e.time, e.text)
                                        : fmt::format(kScheduleItem, day, e.text);
  }
  return for_oc ? fmt::format(kOcScheduleLine, items) : fmt::format(kUserScheduleLine, items);
}

}  // namespace

std::optional<std::string> build_relgraph_view_block(const std::filesystem::path& db, std::string_view oc_id) {
  auto world = get_oc_world_id(db, oc_id);
  if (!world || !*world) return std::nullopt;
  auto edges = load_edges(db, **world, oc_id);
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
    if (added == std::size(kPastNumbers) || chars >= kLimit) break;
    std::string item = fmt::format(kPastItem, kPastNumbers[added], trim_ws(doc.title), summary);
    size_t item_chars = char_count(item);
    ++added;
    if (item_chars > kLimit - chars) {
      out += cut_chars(item, kLimit - chars);
      break;
    }
    out += item;
    chars += item_chars;
  }
  if (added == 0) return std::nullopt;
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
