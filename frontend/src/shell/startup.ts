// What the main page starts into: the app over the host's IPC object, the demo in a
// plain browser, or a notice when a host served the page but its bridge is missing.
import { IPC_GLOBAL } from "./contract";

export type StartupChoice = "app" | "demo" | "notice";

/** The desktop host's page scheme (the GTK shell registers "mirelo:"). */
const PAGE_SCHEME = "mirelo:";

/**
 * A page without the IPC object falls into the demo only when nothing about its
 * address says a host served it: the desktop scheme, or the `token` query parameter
 * with which the headless host serves a window's page. A hosted page that lost its
 * bridge must not show made-up data as the user's.
 */
export function startupChoice(win: { location: { protocol: string; search: string } } & Record<string, unknown>): StartupChoice {
  if (win[IPC_GLOBAL] !== undefined) return "app";
  if (win.location.protocol === PAGE_SCHEME) return "notice";
  if (new URLSearchParams(win.location.search).has("token")) return "notice";
  return "demo";
}
