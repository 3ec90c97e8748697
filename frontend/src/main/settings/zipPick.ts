// The backup archive among the paths dropped onto the import screen.

/** The first path ending in ".zip" (any letter case); "none" when paths came but no zip; null for no paths. */
export function pickZip(paths: readonly string[]): string | "none" | null {
  if (paths.length === 0) return null;
  return paths.find((p) => p.toLowerCase().endsWith(".zip")) ?? "none";
}

/** The file name of a path, after its last "/" or "\". */
export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}
