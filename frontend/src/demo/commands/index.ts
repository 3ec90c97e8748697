// Every command the demo answers, by domain.
import type { Table } from "../ctx";
import { calendarCommands } from "./calendar";
import { chatCommands } from "./chat";
import { historyCommands } from "./history";
import { mapCommands } from "./map";
import { npcCommands } from "./npc";
import { ocCommands } from "./oc";
import { petCommands } from "./pet";
import { relgraphCommands } from "./relgraph";
import { settingsCommands } from "./settings";
import { shellCommands } from "./shell";
import { socialCommands } from "./social";

export function commandTable(emit: (event: string, payload: unknown) => void): Table {
  return {
    ...chatCommands,
    ...ocCommands,
    ...settingsCommands,
    ...npcCommands,
    ...calendarCommands,
    ...historyCommands,
    ...relgraphCommands,
    ...mapCommands,
    ...socialCommands,
    ...petCommands,
    ...shellCommands(emit),
  };
}
