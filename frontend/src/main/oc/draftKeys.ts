// The keys under which the OC screens keep what was typed and not saved yet while
// they are away (layers/drafts.ts); each names what its form is bound to.
import type { PanelKey } from "./panels";

/** The creation form's schedule rows, those its stored draft leaves out too. */
export const SETUP_SCHEDULE_DRAFT = "oc-setup:schedule";

/** An editor panel's changes to the OC's persona; the custom prompt is the app's own. */
export const panelDraft = (panel: PanelKey, ocId: string | null) => (panel === "custom" ? "oc-panel:custom" : `oc-panel:${panel}:${ocId}`);

/** The schedule panel's rows, those the stored schedule leaves out too, and its paste box. */
export const scheduleRowsDraft = (ocId: string | null) => `oc-panel:schedule-rows:${ocId}`;

/** Example turns of an OC generated or edited and not saved. */
export const examplesDraft = (ocId: string | null) => `oc-examples:${ocId}`;

/** The naming form of one person waiting for a name. */
export const namingDraft = (pendingId: number) => `npc-naming:${pendingId}`;

/** The relation being drawn between two NPCs of an OC's graph. */
export const linkDraft = (ocId: string | null) => `npc-graph-link:${ocId}`;
