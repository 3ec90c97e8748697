// Feeds texts the program stored earlier and reads back (a database value or a
// message from another copy of itself, either of which may have been altered)
// to their readers: relationship state, example turns, seed NPCs, delayed
// events, the daily schedule, the relation-graph layout, the OC creation draft
// and the second-instance message.  Each reader either takes the text or gives
// its documented default; what it takes reads the same by both JSON routes and
// reads back from what is written of it.
//
// Input: byte 0 chooses the reader, the rest is the stored text.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/oc_draft.h"
#include "base/json_read.h"
#include "base/text.h"
#include "commands/persona/crud.h"
#include "commands/relgraph/file.h"
#include "db/npc.h"
#include "db/open_file.h"
#include "delay/delayed_events.h"
#include "example_turn.h"
#include "fuzz_check.h"
#include "platform/single_instance.h"
#include "relationship.h"
#include "schedule/daily_schedule.h"

namespace {

using namespace mirelo;
using fuzz::check;
namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    fuzz::quiet_log();
    return fuzz::temp_folder("stored-json-fuzz");  // private (0700), as the instance guard wants
  }();
  return dir;
}

void check_relationship(std::string_view text) {
  RelationshipState state = parse_relationship_state(text);
  auto read = fuzz::check_both_routes<RelationshipState>(trim_ws(text));
  check(state == (read ? *read : RelationshipState{}));
  check(parse_relationship_state(write_relationship_state_json(state)) == state);
  // An update from any stored state lands within the caps.
  RelationshipState next = apply_relationship_update(state, {3, "  语气  ", " 梗 ", "称呼"});
  check(next.familiarity >= 0 && next.familiarity <= 100);
  check(next.tone == "语气" && next.address_style == "称呼");
  check(next.shared_jokes.size() <= std::max(state.shared_jokes.size(), kMaxSharedJokes));
  check(next.shared_jokes.empty() || char_count(write_relationship_state_json(next)) <= kMaxRelationshipJsonChars);
}

void check_example_turns(std::string_view text) {
  auto turns = read_example_turns(text);
  auto value = parse_json(text);
  if (!turns) {
    check(!turns.error().empty());
    if (value) check(!decode_example_turns(*value) || fuzz::has_repeated_key(text));
    return;
  }
  check(value.has_value());
  auto from_value = decode_example_turns(*value);
  check(from_value && *from_value == *turns);
  auto again = read_example_turns(write_json(example_turns_to_json(*turns)));
  check(again && *again == *turns);
}

void check_seed_npcs(std::string_view text) {
  std::vector<SeedNpc> seeds = read_seed_npcs(text);
  auto read = fuzz::check_both_routes<std::vector<SeedNpc>>(text);
  check(to_json(seeds) == to_json(read ? *read : std::vector<SeedNpc>{}));
}

void check_delayed_events(std::string_view text) {
  std::vector<DelayedEvent> events = parse_delayed_events(text);
  auto read = fuzz::check_both_routes<std::vector<DelayedEvent>>(text);
  check(events == (read ? *read : std::vector<DelayedEvent>{}));
  check(parse_delayed_events(serialize_delayed_events(events)) == events);
}

void check_schedule(std::string_view text) {
  auto schedule = parse_daily_schedule(text);
  auto read = fuzz::check_both_routes<std::map<std::string, ScheduleEntry>>(text);
  check(schedule.has_value() == read.has_value());
  if (schedule) check(to_json(*schedule) == to_json(*read));
}

void check_layout(std::string_view text) {
  auto layout = read_layout_text(text);
  auto read = fuzz::check_both_routes<PortableLayout>(text);
  check(layout.has_value() == read.has_value());
  if (layout) check(to_json(*layout) == to_json(*read));
}

// The draft is kept exactly as given when it is JSON of at most 256 KiB.
void check_draft(std::string_view text) {
  static const fs::path db = [] {
    fs::path path = folder() / "draft.db";
    auto conn = open_db_file(path);
    check(conn && conn->exec("CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)").has_value());
    return path;
  }();
  check(clear_oc_draft(db).has_value());
  auto saved = save_oc_draft(db, text);
  bool acceptable = text.size() <= kOcDraftMaxBytes && parse_json(text).has_value();
  check(saved.has_value() == acceptable);
  auto loaded = load_oc_draft(db);
  check(loaded.has_value());
  if (acceptable)
    check(loaded->is_string() && loaded->get_ref<const std::string&>() == text);
  else
    check(loaded->is_null());
}

// The running copy hears a later copy's line (up to its first "\n") exactly as
// decode_second_start reads it, and acknowledges only a line it could read.
void check_second_start(std::string_view text) {
  auto decoded = decode_second_start(text);
  if (decoded) {
    std::string line = encode_second_start(*decoded);
    check(line.ends_with('\n') && line.find('\n') == line.size() - 1);
    auto again = decode_second_start(std::string_view(line).substr(0, line.size() - 1));
    check(again && again->args == decoded->args && again->cwd == decoded->cwd);
  }

  struct Heard {
    std::mutex mutex;
    std::optional<SecondStart> start;
  };
  static Heard heard;
  static InstanceGuard* guard = [] {
    auto claim = claim_single_instance(folder(), "fuzz", SecondStart{});
    check(claim && claim->guard);
    InstanceGuard* g = claim->guard.release();
    g->listen([](SecondStart s) {
      std::lock_guard lock(heard.mutex);
      heard.start = std::move(s);
    });
    return g;
  }();
  {
    std::lock_guard lock(heard.mutex);
    heard.start.reset();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = guard->socket_path().native();
  check(path.size() < sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the copy stopped reading after its line
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[16];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);

  auto newline = text.find('\n');
  auto expected = newline == std::string_view::npos ? std::nullopt : decode_second_start(text.substr(0, newline));
  std::lock_guard lock(heard.mutex);
  check(answer == (expected ? "ok\n" : ""));
  check(heard.start.has_value() == expected.has_value());
  if (expected) check(heard.start->args == expected->args && heard.start->cwd == expected->cwd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check_relationship(text); break;
    case 1: check_example_turns(text); break;
    case 2: check_seed_npcs(text); break;
    case 3: check_delayed_events(text); break;
    case 4: check_schedule(text); break;
    case 5: check_layout(text); break;
    case 6: check_draft(text); break;
    default: check_second_start(text); break;
  }
  return 0;
}
