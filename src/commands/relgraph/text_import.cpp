/*
 * Turns free text into proposed relations, and accepted relations into edges. The first function
 * asks the chat model, cuts the JSON object out of the reply and filters it, storing no relation
 * itself. The second loads the world's name maps and then writes light nodes and edges in one
 * transaction. They share no state: the caller carries the relations from one to the other.
 */
#include "commands/relgraph/text_import.h"

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "commands/relgraph/names.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "deepseek/parsers/reply_json.h"

namespace mirelo {

namespace {

using namespace relgraph_text;

// Anything that is not an object, lacks the key or holds another type there counts as free of such
// phrases, so odd items are not screened out by this test.
bool holds_ai_phrase(const Json& item, std::string_view key) {
  if (!item.is_object()) return false;
  auto it = item.find(std::string(key));
  return it != item.end() && it->is_string() && contains_ai_phrase(it->get_ref<const std::string&>());
}

// Null stands for a value that is no object, a missing key or a member that is no array; the
// caller then leaves its list empty. The pointer refers into v and is good while v lives.
const Json* array_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::expected<std::string, std::string> parse_relations_text(const std::filesystem::path& db, std::string_view text) {
  std::vector<ApiMessage> messages{{"system", std::string(kParseSystemPrompt)},
                                   {"user", std::string(kParseUserHead) + std::string(text)}};
  auto reply = call_chat_api_text(db, std::move(messages), 0.3, 800, RequestKind::Life);
  if (!reply) return std::unexpected(fmt::format(kApiFailed, reply.error()));
  // A reply may wrap its object in prose: from 'Here: {"roles":[]}' just the braces and their
  // content are parsed. Without such a span the whole reply goes to the parser, whose failure
  // gives the error below.
  std::string_view span = extract_json_span(*reply, '{', '}').value_or(*reply);
  auto value = parse_json(span);
  if (!value) return std::unexpected(std::string(kParseNotJson));

  Json roles = Json::array();
  if (const Json* listed = array_member(*value, "roles")) {
    for (const Json& r : *listed) {
      // Stricter than the relations below: ["Lin", 3] keeps just "Lin", whereas a relation of an
      // unexpected type is passed on.
      if (r.is_string() && !contains_ai_phrase(r.get_ref<const std::string&>())) roles.push_back(r);
    }
  }
  Json relations = Json::array();
  if (const Json* listed = array_member(*value, "relations")) {
    for (const Json& item : *listed) {
      bool screened = false;
      // One hit in any of these texts drops the whole relation, not just that text.
      for (std::string_view key : {"src", "dst", "label", "summary", "reverse_label", "reverse_summary"})
        screened = screened || holds_ai_phrase(item, key);
      if (!screened) relations.push_back(item);
    }
  }
  return write_json_sorted(Json{{"relations", std::move(relations)}, {"roles", std::move(roles)}});
}

std::expected<RelationsImportResult, std::string> apply_relations_import(
    const std::filesystem::path& db, std::string_view world_id, const std::vector<ImportRelationArg>& relations) {
  auto maps = load_rel_name_maps(db, world_id);
  if (!maps) return std::unexpected(std::move(maps.error()));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(std::move(conn.error()));
  using Result = std::expected<RelationsImportResult, std::string>;
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> Result {
    auto light_insert = prepare_rel_light_node_insert(c);
    if (!light_insert) return std::unexpected(std::move(light_insert.error()));
    auto edge_insert = prepare_rel_edge_insert(c);
    if (!edge_insert) return std::unexpected(std::move(edge_insert.error()));
    RelationsImportResult result;
    for (const ImportRelationArg& r : relations) {
      // The source is resolved first and enters the maps, so a destination with the same new name
      // finds that node and new_light_nodes rises by one, not two.
      auto src = resolve_or_create_node_by_name(*light_insert, world_id, r.src, *maps);
      if (!src) return std::unexpected(std::move(src.error()));
      result.new_light_nodes += src->created;
      auto dst = resolve_or_create_node_by_name(*light_insert, world_id, r.dst, *maps);
      if (!dst) return std::unexpected(std::move(dst.error()));
      result.new_light_nodes += dst->created;
      // Comes after both names are resolved, so a light node made for a self-relation stays and is
      // counted, though no edge follows.
      if (src->kind == dst->kind && src->id == dst->id) continue;
      std::string_view reverse_label = cut_chars(r.reverse_label, kRelLabelChars);
      std::string_view reverse_summary = cut_chars(r.reverse_summary, kRelSummaryChars);
      // Tested on the cut texts. A reverse label "friend" makes the edge two-way even when
      // bidirectional is false.
      const bool two_way = r.bidirectional || !reverse_label.empty() || !reverse_summary.empty();
      // Unlike import_relgraph, no comparison with the world's existing edges precedes the insert.
      // The last value leaves the color unset.
      auto id = insert_rel_edge(*edge_insert, {world_id, src->kind, src->id, dst->kind, dst->id, r.label, r.summary,
                                               reverse_label, reverse_summary, two_way, std::nullopt});
      if (!id) return std::unexpected(std::move(id.error()));
      ++result.new_edges;
    }
    return result;
  });
}

}  // namespace mirelo
