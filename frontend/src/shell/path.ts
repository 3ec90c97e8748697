// Path helpers for the host's file system (POSIX paths). Only the application-data
// folder comes from the host; the rest is pure text work.
import { invokeShell } from "./core";

export function appDataDir(): Promise<string> {
  return invokeShell("shell.path_app_data_dir", {} as Record<string, never>);
}

export function isAbsolute(p: string): boolean {
  return p.startsWith("/");
}

/** Resolves "." and ".." and repeated separators; ".." never climbs above the root. */
export function normalize(p: string): string {
  if (p === "") return ".";
  const abs = isAbsolute(p);
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length > 0 && out[out.length - 1] !== "..") out.pop();
      else if (!abs) out.push("..");
      continue;
    }
    out.push(part);
  }
  const body = out.join("/");
  if (abs) return "/" + body;
  return body === "" ? "." : body;
}

export function join(...parts: string[]): string {
  return normalize(parts.filter((s) => s !== "").join("/"));
}

export function dirname(p: string): string {
  const n = normalize(p);
  const i = n.lastIndexOf("/");
  if (i < 0) return ".";
  if (i === 0) return "/";
  return n.slice(0, i);
}

export function basename(p: string, ext?: string): string {
  const n = normalize(p);
  let base = n === "/" ? "" : n.slice(n.lastIndexOf("/") + 1);
  if (ext && base.endsWith(ext) && base !== ext) base = base.slice(0, -ext.length);
  return base;
}

/** The extension without its dot ("" when none); a leading dot is no extension. */
export function extname(p: string): string {
  const base = basename(p);
  const i = base.lastIndexOf(".");
  return i <= 0 ? "" : base.slice(i + 1);
}
