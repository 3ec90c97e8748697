// Records of the group commands as the group screens read them.
import { T } from "../texts";

export interface Group {
  group_id: string;
  name: string;
  world_id: string | null;
  canon: boolean;
}

/** A group as the list shows it: with its unread count and its OC members' ids (null: they could not be read). */
export interface GroupEntry extends Group {
  unread: number;
  members: string[] | null;
}

export interface GroupMessage {
  id: number;
  author_type: string;
  author_id: string;
  content: string;
  timestamp: string;
}

export interface RelationSuggestion {
  group_id: string;
  oc_a: string;
  oc_b: string;
  oc_a_name: string;
  oc_b_name: string;
  direction: string;
  reason: string;
}

/** The group-activity event's payload. */
export interface GroupActivity {
  group_id: string;
  kind: string;
  oc_names: string[];
}

/** The kind line of a group, as the chat header or the settings drawer words it. */
export function groupKind(g: Group, place: "header" | "drawer"): string {
  const texts = place === "header" ? T.group.kindHeader : T.group.kindDrawer;
  if (!g.world_id) return texts.cross;
  return g.canon ? texts.canon : texts.world;
}

/** The OCs' display names as the registry was read: `read` once it was, `failed` why the read asked last was not. */
export interface OcNames {
  byId: ReadonlyMap<string, string>;
  read: boolean;
  failed: unknown;
}

/**
 * An OC's display name from the registry. An id is never shown: a registry not
 * read yet says so ("…", or that the name could not be read), and an OC it no
 * longer holds shows as "OC".
 */
export function ocName(names: OcNames, id: string): string {
  const name = names.byId.get(id);
  if (name !== undefined) return name;
  if (names.read) return T.group.chat.ocFallback;
  return names.failed !== null ? T.group.nameUnread : T.common.ellipsis;
}
