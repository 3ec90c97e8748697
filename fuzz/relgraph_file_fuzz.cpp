// Feeds relation-graph files to the import, each into a fresh copy of a
// database holding one empty world.  A file is taken only when it reads as a
// graph file of this format by both JSON routes; a refused file leaves the
// database as it was; a taken one adds exactly the light nodes and relations
// it reports, within the name and label lengths, and a readable layout; and a
// file whose names are plain (trimmed, not blank, not cut) imported a second
// time adds nothing.
//
// Input: the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/text.h"
#include "commands/relgraph/file.h"
#include "commands/relgraph/import.h"
#include "db/open_file.h"
#include "db/pool.h"
#include "db/relgraph.h"
#include "db/schema.h"
#include "fuzz_check.h"
#include "migrations/runner.h"

namespace {

using namespace mirelo;
using fuzz::check;
namespace fs = std::filesystem;

constexpr const char* kWorld = "w1";

struct Place {
  fs::path tmpl;  // the migrated database with the world
  fs::path db;    // the copy each input works on
  fs::path file;  // the graph file
};

const Place& place() {
  static const Place* instance = [] {
    fuzz::quiet_log();
    fs::path dir = fuzz::temp_folder("relgraph-file-fuzz");
    auto* p = new Place{dir / "template.db", dir / "work.db", dir / "graph.mirelorel.json"};
    check(init_schema(p->tmpl).has_value() && run_migrations(p->tmpl).has_value());
    close_idle_connections(p->tmpl);
    // Closed at the end of this scope, so the file alone holds the database.
    auto conn = open_db_file(p->tmpl);
    check(conn && conn->exec("INSERT INTO worlds(world_id, name) VALUES ('w1', '世界')").has_value());
    return p;
  }();
  return *instance;
}

void fresh_copy(const Place& p) {
  close_idle_connections(p.db);
  std::error_code ec;
  fs::remove(fs::path(p.db.string() + "-wal"), ec);
  fs::remove(fs::path(p.db.string() + "-shm"), ec);
  fs::copy_file(p.tmpl, p.db, fs::copy_options::overwrite_existing);
}

struct Stored {
  std::int64_t nodes = 0;
  std::int64_t edges = 0;
  std::int64_t long_names = 0;   // light nodes over the name length
  std::int64_t long_labels = 0;  // relations over the label length
  std::optional<std::string> layout;
};

std::int64_t count(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  check(stmt.has_value());
  auto row = stmt->step();
  check(row && *row);
  return stmt->column_int64(0);
}

Stored stored(const Place& p) {
  auto conn = open_db_file(p.db);
  check(conn.has_value());
  Stored s;
  s.nodes = count(*conn, "SELECT count(*) FROM rel_light_nodes");
  s.edges = count(*conn, "SELECT count(*) FROM rel_edges");
  s.long_names = count(*conn, fmt::format("SELECT count(*) FROM rel_light_nodes WHERE length(name) > {}", kRelNameChars));
  s.long_labels = count(*conn, fmt::format("SELECT count(*) FROM rel_edges WHERE length(label) > {}", kRelLabelChars));
  auto layout = load_relgraph_layout(*conn, kWorld);
  check(layout.has_value());
  s.layout = *layout;
  return s;
}

bool plain_names(const PortableRelGraph& graph) {
  for (const PortableNode& n : graph.nodes) {
    std::string_view name = std::string_view(n.ref).substr(n.ref.find(':') + 1);
    if (name.empty() || trim_ws(name) != name || char_count(name) > kRelNameChars) return false;
  }
  return true;
}

bool write_file(const fs::path& path, std::string_view bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Place& p = place();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!write_file(p.file, text)) return 0;
  fresh_copy(p);

  auto graph = fuzz::check_both_routes<PortableRelGraph>(text);
  auto result = import_relgraph(p.db, p.file.string(), kWorld);
  close_idle_connections(p.db);
  Stored after = stored(p);
  if (!result) {
    check(!result.error().empty() && is_valid_utf8(result.error()));
    check(after.nodes == 0 && after.edges == 0 && !after.layout);
    return 0;
  }
  check(graph && graph->format == kRelGraphFormat && graph->version == 1);
  check(after.nodes == static_cast<std::int64_t>(result->new_nodes) && result->new_nodes <= graph->nodes.size());
  check(after.edges == static_cast<std::int64_t>(result->new_edges));
  check(result->new_edges + result->skipped == graph->edges.size());
  check(after.long_names == 0 && after.long_labels == 0);
  check(after.layout.has_value() == !graph->layout.empty());
  if (after.layout) check(read_layout_text(*after.layout).has_value());

  if (!plain_names(*graph)) return 0;
  auto again = import_relgraph(p.db, p.file.string(), kWorld);
  check(again && again->new_nodes == 0 && again->new_edges == 0 && again->skipped == graph->edges.size());
  return 0;
}
