// Relations from free text: the model reads the text and proposes people and
// relations; the front-end sends back the relations the user kept, which
// become edges (and light nodes for names the world does not know).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

// One relation to apply (snake_case keys, or an array of 7).
struct ImportRelationArg {
  std::string src;
  std::string dst;
  std::string label;
  std::string summary;
  std::string reverse_label;
  std::string reverse_summary;
  bool bidirectional = false;

  static constexpr auto json = json_record(
      "ImportRelationArg", json_field("src", &ImportRelationArg::src), json_field("dst", &ImportRelationArg::dst),
      json_field("label", &ImportRelationArg::label), json_field("summary", &ImportRelationArg::summary),
      json_field_or_default("reverse_label", &ImportRelationArg::reverse_label),
      json_field_or_default("reverse_summary", &ImportRelationArg::reverse_summary),
      json_field("bidirectional", &ImportRelationArg::bidirectional));
};

struct RelationsImportResult {
  uint64_t new_light_nodes = 0;
  uint64_t new_edges = 0;

  static constexpr auto json =
      json_record("RelationsImportResult", json_field("new_light_nodes", &RelationsImportResult::new_light_nodes),
                  json_field("new_edges", &RelationsImportResult::new_edges));
};

// Asks the model (a "life" request: 0.3, 800 tokens) for the text's people and
// relations and answers them as compact JSON with sorted keys,
// {"relations":[...],"roles":[...]}: names that are strings without an
// AI-disclaimer phrase, and relations none of whose six texts holds one (other
// members and types pass as the model wrote them).  A reply that holds no JSON:
// "解析结果不是合法JSON"; valid JSON of another shape gives empty lists.
std::expected<std::string, std::string> parse_relations_text(const std::filesystem::path& db, std::string_view text);

// In one transaction: each relation's two names are found or made light nodes
// (resolve_or_create_node_by_name), and every relation that does not join a
// node to itself becomes an edge (texts cut to 20 / 200 characters; two-way
// when asked or when a reverse text is given).  The world is not checked.
std::expected<RelationsImportResult, std::string> apply_relations_import(
    const std::filesystem::path& db, std::string_view world_id, const std::vector<ImportRelationArg>& relations);

}  // namespace mirelo
