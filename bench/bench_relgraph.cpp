// The relationship graph against its floors, reported as counters (floor_ns,
// x_floor), on a world of 1 000 nodes (50 OCs with 9 active and 1 inactive NPC
// each, 500 light nodes), 5 000 edges, 1 000 node styles and a stored layout:
//   - get_rel_graph through the dispatcher, its answer written as JSON, beside
//     the same rows read by plain SELECTs on one open connection and written as
//     the same JSON; goal x_floor <= 2;
//   - export_relgraph with 200 nodes pictured in rel_images/ (the file carries
//     no pictures), beside the view's floor plus writing the bytes; goal <= 2;
//   - import_relgraph of that file into an empty world, beside the strict parse
//     plus the same inserts by prepared statements in one transaction; goal <= 2.
// The file's size is printed.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "app/context.h"
#include "app/dispatcher.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/random.h"
#include "bench_app.h"
#include "commands/relgraph/file.h"
#include "commands/relgraph/import.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/relgraph.h"
#include "floor.h"
#include "platform/headless_shell.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::report_against_floor;

// Used twice: alone as the floor of BM_GetRelGraph, and added to g_write_floor_ns as the floor of
// BM_ExportRelgraph.
std::atomic<double> g_view_floor_ns{0};
std::atomic<double> g_write_floor_ns{0};
std::atomic<double> g_import_floor_ns{0};

// Turns a failed setup or insert step into an exception, so that no benchmark goes on with part of
// its rows.
void must(const std::expected<void, std::string>& r) {
  if (!r) throw std::runtime_error(r.error());
}

// The constructor fills world 'w' in one transaction, then exports it once. The benchmarks share
// this database, so those that add worlds remove them again.
struct GraphFixture : bench::MigratedDb {
  std::string file_text;  // the exported file, made once

  GraphFixture() {
    auto conn = open_db(path);
    if (!conn) throw std::runtime_error(conn.error());
    // One transaction around the thousands of inserts; without it SQLite would commit each of them
    // separately.
    must(conn->exec("BEGIN"));
    must(conn->exec("INSERT INTO worlds (world_id, name) VALUES ('w', '群像')"));
    // Holds just the nodes the view shows: 50 groups of one OC and its 9 active NPCs, then the 500
    // light nodes, 1,000 in all. Edges, styles and the layout pick from it by index.
    std::vector<std::pair<std::string, std::string>> nodes;  // kind, id
    for (int o = 0; o < 50; ++o) {
      std::string oc = fmt::format("oc-{:02}", o);
      // The OC's number is also the second of created_at, so the registry's ORDER BY has no ties.
      must(conn->exec(fmt::format("INSERT INTO oc_registry (oc_id, display_name, created_at, world_id) VALUES "
                                  "('{0}', '角色{1}', '2024-01-01 00:00:{1:02}', 'w')",
                                  oc, o)));
      nodes.emplace_back("oc", oc);
      for (int n = 0; n < 10; ++n) {
        std::string npc = fmt::format("npc-{:02}-{}", o, n);
        // Each NPC of an OC gets a day of its own, 01 to 10, which fixes the order by
        // last_seen_at. The inactive one has the latest day, yet active DESC still sorts it last.
        must(conn->exec(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, "
                                    "last_seen_at, active) VALUES ('{}', '{}', '配角{}-{}', 'p', 'r', "
                                    "'2024-02-{:02} 00:00:00', {})",
                                    npc, oc, o, n, n + 1, n == 9 ? 0 : 1)));
        // The inactive NPC is stored but left out of nodes, so no edge, style or position refers
        // to it.
        if (n != 9) nodes.emplace_back("npc", npc);
      }
    }
    for (int l = 0; l < 500; ++l) {
      std::string id = fmt::format("light-{:03}", l);
      must(conn->exec(fmt::format(
          "INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('{}', 'w', '路人{}')", id, l)));
      nodes.emplace_back("light", id);
    }
    // Sources repeat after 1,000 edges and so do targets, so each source has five edges to one
    // target, with different labels. Edge 0 joins nodes 0 and 13, which are oc-00 and npc-01-2;
    // edges 1000, 2000, 3000 and 4000 join them again with labels 30, 60, 90 and 23. No edge joins
    // a node to itself, as 6e + 13 is odd and so no multiple of 1,000.
    for (int e = 0; e < 5000; ++e) {
      const auto& [st, si] = nodes[e % nodes.size()];
      const auto& [dt, di] = nodes[(e * 7 + 13) % nodes.size()];
      // The color argument brings its own quotes, because NULL has to stand unquoted. Odd edges
      // are bidirectional and have a reverse label.
      must(conn->exec(fmt::format(
          "INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, "
          "bidirectional, color, reverse_label, reverse_summary) VALUES ('{}', 'w', '{}', '{}', '{}', '{}', "
          "'关系{}', '他们之间的一段往事，写成一两句话。', {}, {}, '{}', '')",
          new_uuid_v4(), st, si, dt, di, e % 97, e % 2, e % 3 == 0 ? "'#e06c75'" : "NULL", e % 2 ? "反向" : "")));
    }
    fs::create_directories(dir / "rel_images");
    std::string layout = "{";
    for (size_t i = 0; i < nodes.size(); ++i) {
      const auto& [kind, id] = nodes[i];
      std::string image;
      // Every fifth node gets a file, 200 of the 1,000; the rest store an empty image name.
      if (i % 5 == 0) {
        image = new_uuid_v4() + ".png";
        must(write_file_replacing(dir / "rel_images" / image, "\x89PNG\r\n\x1a\n picture"));
      }
      must(conn->exec(fmt::format("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file, ring_color) "
                                  "VALUES ('w', '{}', '{}', '{}', '#aabbcc')",
                                  kind, id, image)));
      // Keys have the form kind:id. Node 2, for example, gives "npc:npc-00-1" with x 6.5 and y
      // 998.
      layout += fmt::format("{}\"{}:{}\":{{\"x\":{}.5,\"y\":{}}}", i ? "," : "", kind, id, i * 3, 1000.0 - i);
    }
    layout += "}";
    must(conn->exec(fmt::format("INSERT INTO app_meta (key, value) VALUES ('relgraph_layout:w', '{}')", layout)));
    must(conn->exec("COMMIT"));

    // The export is given the path and not this connection, so the rows must be committed before
    // it can see them.
    auto exported = export_relgraph(dir, path, std::string("w"), std::nullopt);
    if (!exported) throw std::runtime_error(exported.error());
    // Read back once, so that the write floor, the import floor and the import itself all work on
    // the same bytes.
    file_text = read_regular_file(*exported, kRelGraphFileLimit + 1).value();
    std::printf("relation-graph file: %zu bytes\n", file_text.size());
  }
};

GraphFixture& fixture() {
  static GraphFixture instance;
  return instance;
}

// The view read by plain statements prepared once on one open connection.
struct ViewFloor {
  // Must stay the first member: members are destroyed in reverse order, so the statements are
  // finalized before their connection closes.
  Connection conn;
  Statement world, registry, npcs, lights, edges, layout, styles, graph_style;

  explicit ViewFloor(const fs::path& db) : conn(open_db(db).value()) {
    // Preparing happens here, once, so read() pays only for binding, stepping and building the
    // JSON.
    world = conn.prepare("SELECT world_id, name FROM worlds WHERE world_id = ?1").value();
    // Selects the OCs of all worlds together with their world_id; read() does the filtering.
    registry = conn.prepare("SELECT oc_id, display_name, world_id FROM oc_registry ORDER BY created_at, oc_id").value();
    npcs = conn.prepare("SELECT id, npc_name, active FROM npc_profiles WHERE user_id = ?1 "
                        "ORDER BY active DESC, last_seen_at DESC")
               .value();
    // Where created_at is equal, rowid decides, which fixes the order of the rows. The order
    // matters because BM_GetRelGraph compares the finished JSON as text.
    lights = conn.prepare("SELECT node_id, name FROM rel_light_nodes WHERE world_id = ?1 ORDER BY created_at, rowid")
                 .value();
    edges = conn.prepare("SELECT edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, reverse_label, "
                         "reverse_summary, bidirectional, color, created_at, affinity FROM rel_edges "
                         "WHERE world_id = ?1 ORDER BY created_at, rowid")
                .value();
    layout = conn.prepare("SELECT value FROM app_meta WHERE key = ?1").value();
    styles = conn.prepare("SELECT world_id, node_type, node_id, image_file, ring_color FROM rel_node_style "
                          "WHERE world_id = ?1")
                 .value();
    graph_style = conn.prepare("SELECT world_id, bg_image_file, bg_frosted, bg_blur FROM rel_graph_style "
                               "WHERE world_id = ?1")
                      .value();
  }

  static Json node(const char* kind, std::string id, std::string name) {
    return Json{{"node_type", kind}, {"id", std::move(id)}, {"name", std::move(name)}};
  }

  // Nodes are read before edges, because the edge loop needs the complete set of keys to decide
  // which edges belong in the view.
  Json read(const std::string& w) {
    // An earlier call leaves the statements stepped, and SQLite refuses to bind a statement that
    // has not been reset. npcs is not in this list because it is reset for each OC below.
    for (Statement* s : {&world, &registry, &lights, &edges, &layout, &styles, &graph_style}) s->reset();
    Json view = Json::object();
    (void)world.bind(1, w);
    (void)world.step();
    view["world_id"] = world.column_text(0);
    view["world_name"] = world.column_text(1);
    Json nodes = Json::array();
    // Holds kind:id for each node put into the view. The kind is part of the key, so equal ids of
    // different kinds stay apart.
    std::unordered_set<std::string> keys;
    while (registry.step().value()) {
      // An OC without a world is skipped like one of another world, and its NPCs are then not read
      // at all.
      if (registry.column_is_null(2) || registry.column_text(2) != w) continue;
      std::string oc = registry.column_text(0);
      keys.insert("oc:" + oc);
      nodes.push_back(node("oc", oc, registry.column_text(1)));
      npcs.reset();
      (void)npcs.bind(1, oc);
      while (npcs.step().value()) {
        // The inactive row is still read, so each OC costs ten NPC rows for nine nodes.
        if (npcs.column_int64(2) == 0) continue;
        keys.insert("npc:" + npcs.column_text(0));
        nodes.push_back(node("npc", npcs.column_text(0), npcs.column_text(1)));
      }
    }
    (void)lights.bind(1, w);
    while (lights.step().value()) {
      keys.insert("light:" + lights.column_text(0));
      nodes.push_back(node("light", lights.column_text(0), lights.column_text(1)));
    }
    view["nodes"] = std::move(nodes);
    Json edge_list = Json::array();
    (void)edges.bind(1, w);
    while (edges.step().value()) {
      // An edge is dropped if either end is not among the nodes, for example an inactive NPC. The
      // fixture's edges all pass, since both ends were picked from the visible nodes.
      if (!keys.contains(edges.column_text(2) + ":" + edges.column_text(3)) ||
          !keys.contains(edges.column_text(4) + ":" + edges.column_text(5)))
        continue;
      Json e = Json::object();
      // Columns 0 to 9 are text and take their names from edge_column; 10 to 13 need their own
      // types and follow one by one.
      for (int i = 0; i < 10; ++i) e[std::string(edge_column(i))] = edges.column_text(i);
      e["bidirectional"] = edges.column_int64(10) != 0;
      // NULL becomes JSON null, which applies to the edges whose number is not a multiple of 3.
      e["color"] = edges.column_is_null(11) ? Json(nullptr) : Json(edges.column_text(11));
      e["created_at"] = edges.column_text(12);
      e["affinity"] = edges.column_double(13);
      edge_list.push_back(std::move(e));
    }
    view["edges"] = std::move(edge_list);
    (void)layout.bind(1, "relgraph_layout:" + w);
    // The stored layout goes in as one JSON string and is not parsed, so its quotes are escaped
    // when the view is written.
    view["layout"] = layout.step().value() ? Json(layout.column_text(0)) : Json(nullptr);
    Json style_list = Json::array();
    (void)styles.bind(1, w);
    while (styles.step().value()) {
      style_list.push_back(Json{{"world_id", styles.column_text(0)},
                                {"node_type", styles.column_text(1)},
                                {"node_id", styles.column_text(2)},
                                {"image_file", styles.column_text(3)},
                                {"ring_color", styles.column_text(4)}});
    }
    view["node_styles"] = std::move(style_list);
    (void)graph_style.bind(1, w);
    // The fixture stores no rel_graph_style row for 'w', so the second branch runs. Its values
    // have to equal the command's defaults, or the comparison in BM_GetRelGraph fails.
    view["graph_style"] = graph_style.step().value()
                              ? Json{{"world_id", graph_style.column_text(0)},
                                     {"bg_image_file", graph_style.column_text(1)},
                                     {"bg_frosted", graph_style.column_int64(2) != 0},
                                     {"bg_blur", graph_style.column_int64(3)}}
                              : Json{{"world_id", w}, {"bg_image_file", ""}, {"bg_frosted", true}, {"bg_blur", 10}};
    return view;
  }

  // Valid for 0 to 9 only. The names must stay in the order of the edges SELECT, since the index
  // is also the column number. The views point at static literals and so do not expire.
  static std::string_view edge_column(int i) {
    static constexpr const char* kNames[] = {"edge_id", "world_id", "src_type",      "src_id",         "dst_type",
                                             "dst_id",  "label",    "summary",       "reverse_label", "reverse_summary"};
    return kNames[i];
  }
};

// A dispatcher over the fixture's database, as the program has after start-up.
struct Dispatch {
  // ctx is built from references to runtime and shell, so both are declared before it.
  Runtime runtime;
  HeadlessShell shell;
  AppContext ctx{shell, runtime};
  // The command's arguments carry only the world, so the database is handed over as a registered
  // state, before the first call.
  explicit Dispatch(const fs::path& db) { ctx.states.register_db(DbState{db}); }
  // Runs before the members are destroyed, so the runtime stops while ctx and shell still exist.
  ~Dispatch() { runtime.shutdown(); }

  // Makes the callback interface synchronous. The callback holds a reference to the local promise,
  // which is sound because get() waits for the answer before the function returns; a callback that
  // never came would block here. An error reply is thrown with its JSON as the message.
  std::string call(std::string name, Json args) {
    std::promise<InvokeReply> reply;
    auto answered = reply.get_future();
    invoke_handler(ctx, InvokeRequest{std::move(name), std::move(args), "main"},
                   [&reply](InvokeReply r) { reply.set_value(std::move(r)); });
    InvokeReply r = answered.get();
    if (!r) throw std::runtime_error(write_json(r.error()));
    return write_json(*r);
  }
};

void BM_ViewFloor(benchmark::State& state) {
  // Opening and preparing stay outside the clock, so the floor counts reading the rows and writing
  // the JSON.
  ViewFloor floor(fixture().path);
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(write_json(floor.read("w")));
  g_view_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_GetRelGraph(benchmark::State& state) {
  Dispatch dispatch(fixture().path);
  ViewFloor floor(fixture().path);
  // Compares the two texts once, untimed. This keeps the floor honest: if the command gains a
  // field or changes an order, the benchmark stops until ViewFloor follows.
  bench::expect(dispatch.call("get_rel_graph", Json{{"worldId", "w"}}) == write_json(floor.read("w")),
                "the floor's JSON differs from the command's");
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(dispatch.call("get_rel_graph", Json{{"worldId", "w"}}));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_view_floor_ns);
}

void BM_WriteFileBytes(benchmark::State& state) {
  const fs::path target = fixture().dir / "floor.mirelorel.json";
  auto start = Clock::now();
  // Mode "wb" truncates, so each round writes the whole file anew to the same path. fclose flushes
  // the buffer, so handing the bytes to the system is within the timed part.
  for (auto _ : state) {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    bench::expect(f != nullptr, "fopen");
    std::fwrite(fixture().file_text.data(), 1, fixture().file_text.size(), f);
    std::fclose(f);
  }
  g_write_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_ExportRelgraph(benchmark::State& state) {
  const GraphFixture& f = fixture();
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(export_relgraph(f.dir, f.path, std::string("w"), std::nullopt));
  // The floor is a sum, so both parts must have run before. With 4 ms for the view and 1 ms for
  // the bytes, a goal of 2 would allow the export 10 ms.
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_view_floor_ns + g_write_floor_ns);
}

// An empty world for one import, and its removal afterwards (not timed).
std::string fresh_world(Connection& conn, int n) {
  // Callers count n from 1 in each run, so the ids repeat when the library calls a benchmark
  // again; this relies on drop_world having removed the earlier world.
  std::string id = fmt::format("empty-{}", n);
  must(conn.exec(fmt::format("INSERT INTO worlds (world_id, name) VALUES ('{}', '空')", id)));
  return id;
}
// Edges and light nodes go before the world row, so they never refer to a world that is gone. The
// layout needs a statement of its own because app_meta is found by a key built from the id, not by
// a world_id column.
void drop_world(Connection& conn, const std::string& id) {
  for (const char* sql : {"DELETE FROM rel_edges WHERE world_id = ?1", "DELETE FROM rel_light_nodes WHERE world_id = ?1",
                          "DELETE FROM worlds WHERE world_id = ?1"})
    (void)exec_bound(conn, sql, id);
  (void)exec_bound(conn, "DELETE FROM app_meta WHERE key = ?1", relgraph_layout_key(id));
}

// The file parsed strictly, then its nodes and edges inserted by prepared
// statements in one transaction (each name a new light node), and the layout.
void import_floor(Connection& conn, const std::string& world, const std::string& text) {
  auto doc = read_json<PortableRelGraph>(text).value();
  // The file is parsed before the transaction opens. DEFERRED takes the write lock only at the
  // first insert.
  must(conn.exec("BEGIN DEFERRED"));
  Statement light = conn.prepare("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES (?1, ?2, ?3)").value();
  Statement edge = conn.prepare(
                           "INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, "
                           "summary, reverse_label, reverse_summary, bidirectional, color) VALUES "
                           "(?1, ?2, 'light', ?3, 'light', ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                       .value();
  // Maps each ref in the file to its new id, so the nodes have to be inserted before the edges.
  // Every ref used by an edge or a position must be among the nodes, as operator[] would yield an
  // empty id for an unknown one.
  std::unordered_map<std::string, std::string> ids;
  for (const PortableNode& n : doc.nodes) {
    std::string id = new_uuid_v4();
    light.reset();
    must(light.bind_all(id, world, n.name));
    must(light.run());
    ids[n.ref] = id;
  }
  for (const PortableEdge& e : doc.edges) {
    edge.reset();
    // Fills parameters 1 to 9; the optional color is bound separately as the tenth, as NULL where
    // the file has none.
    must(edge.bind_all(new_uuid_v4(), world, ids[e.src], ids[e.dst], e.label, e.summary, e.reverse_label,
                       e.reverse_summary, int64_t{e.bidirectional}));
    must(e.color ? edge.bind(10, *e.color) : edge.bind_null(10));
    must(edge.run());
  }
  Json layout = Json::object();
  // Positions are keyed by the file's refs and have to be rewritten. The prefix is "light:"
  // whatever kind the node had, since the inserts above made each one a light node.
  for (const auto& [ref, p] : doc.layout) layout["light:" + ids[ref]] = Json{{"x", p.x}, {"y", p.y}};
  (void)exec_bound(conn, "INSERT OR REPLACE INTO app_meta(key,value) VALUES(?1,?2)", relgraph_layout_key(world),
                   write_json(layout));
  must(conn.exec("COMMIT"));
}

void BM_ImportFloor(benchmark::State& state) {
  const GraphFixture& f = fixture();
  Connection conn = open_db(f.path).value();
  int n = 0;
  // Sums the import steps alone. PauseTiming stops only the library's clock, so one reading around
  // the whole loop would also count making and dropping the worlds.
  Clock::duration timed{};
  for (auto _ : state) {
    state.PauseTiming();
    std::string world = fresh_world(conn, ++n);
    state.ResumeTiming();
    auto t0 = Clock::now();
    import_floor(conn, world, f.file_text);
    timed += Clock::now() - t0;
    state.PauseTiming();
    drop_world(conn, world);
    state.ResumeTiming();
  }
  g_import_floor_ns = ns_per_op(timed, state);
}

void BM_ImportRelgraph(benchmark::State& state) {
  const GraphFixture& f = fixture();
  const fs::path file = f.dir / "import.mirelorel.json";
  // Written once before the loop. import_relgraph reads it from disk each time, while import_floor
  // gets the text from memory.
  must(write_file_replacing(file, f.file_text));
  // Serves only to create and drop the worlds. The import is given the path, and it finds the new
  // world because fresh_world runs outside a transaction and so commits at once.
  Connection conn = open_db(f.path).value();
  int n = 0;
  Clock::duration timed{};
  for (auto _ : state) {
    state.PauseTiming();
    std::string world = fresh_world(conn, ++n);
    state.ResumeTiming();
    auto t0 = Clock::now();
    auto result = import_relgraph(f.path, file.string(), world);
    // Added up before the checks, so they do not count towards x_floor.
    timed += Clock::now() - t0;
    bench::check(result, "import_relgraph");
    // An import that succeeds but adds no edges would look fast, so it counts as a failure.
    bench::expect(result->new_edges > 0, "nothing imported");
    state.PauseTiming();
    drop_world(conn, world);
    state.ResumeTiming();
  }
  report_against_floor(state, ns_per_op(timed, state), g_import_floor_ns);
}

}  // namespace

// BM_ExportRelgraph needs two earlier results, the view floor and the write floor, so it comes
// after both.
void bench::register_benchmarks() {
  add("BM_ViewFloor", BM_ViewFloor)->Unit(benchmark::kMillisecond);
  add("BM_GetRelGraph", BM_GetRelGraph)->Unit(benchmark::kMillisecond);
  add("BM_WriteFileBytes", BM_WriteFileBytes)->Unit(benchmark::kMillisecond);
  add("BM_ExportRelgraph", BM_ExportRelgraph)->Unit(benchmark::kMillisecond);
  add("BM_ImportFloor", BM_ImportFloor)->Unit(benchmark::kMillisecond);
  add("BM_ImportRelgraph", BM_ImportRelgraph)->Unit(benchmark::kMillisecond);
}

}  // namespace mirelo
