// What the browser demo lends the main script while it runs: portraits for its sample
// names and the pictures it keeps in the page. Nothing is set in the desktop program.

export interface DemoHooks {
  /** A portrait URL for a name (or its first two characters), or null. */
  portrait(name: string): string | null;
  /** The page URL of a stored relationship-graph picture; throws when it is gone. */
  relgraphPicture(file: string): string;
}

let hooks: DemoHooks | null = null;

export function setDemoHooks(h: DemoHooks | null): void {
  hooks = h;
}

export function demoPortrait(name: string): string | null {
  return hooks ? hooks.portrait(name) : null;
}

/** Null outside the demo. */
export function demoRelgraphPicture(file: string): string | null {
  return hooks ? hooks.relgraphPicture(file) : null;
}
