/** The first dropped path of a map package (any letter case), or null. */
export function packagePath(paths: readonly string[]): string | null {
  return paths.find((p) => p.toLowerCase().endsWith(".dorarudar")) ?? null;
}
