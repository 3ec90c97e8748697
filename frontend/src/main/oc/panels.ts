// The editor panels of the OC drawer, in menu order.
export const PANEL_KEYS = ["basic", "schedule", "world", "npc", "memory", "custom", "example"] as const;
export type PanelKey = (typeof PANEL_KEYS)[number];

/** Panels whose header button only closes; the others save first. */
export const CLOSE_ONLY: readonly PanelKey[] = ["memory", "example"];
