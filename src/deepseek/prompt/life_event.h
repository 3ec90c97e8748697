// An open life event of an OC (an event_graph row) as the prompts show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirelo {

struct OpenLifeEvent {
  int64_t id = 0;
  std::string event_text;
  std::optional<std::string> npc_involved;
  std::string created_at;  // UTC "%Y-%m-%d %H:%M:%S"
};

}  // namespace mirelo
