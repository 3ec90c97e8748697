// The people of an offline window carried into the NPC store: a known NPC's
// relation scores move and it remembers the event; an unknown name is skipped,
// queued as pending or given a generated profile, as the OC's NPC mode says;
// NPCs of the snapshot met in one event may get an inferred relation.  Runs as
// a task of its own after an offline run; nothing reports back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/npc.h"
#include "deepseek/parsers/offline_life_reply.h"

namespace mirelo {

struct OfflineNpcInput {
  std::filesystem::path db;
  std::string oc_id;
  std::string mode;                    // the OC's npc_generation_mode as the run read it
  std::string world_description;       // the persona's
  std::vector<OfflineEventV2> events;  // the run's visible events, in reply order
  std::vector<NpcProfileView> npcs;    // the run's snapshot of active NPCs
};

// Blocks for its model calls (one per new name in "full-auto", one for the
// relations); every failure is logged or ignored.  The OC may be deleted
// meanwhile: she is looked up before each model call and in the transaction of
// each step's writes, and once she is gone the follow-up ends with one line,
// storing nothing more and asking nothing more.
void process_offline_npcs(const OfflineNpcInput& input);

}  // namespace mirelo
