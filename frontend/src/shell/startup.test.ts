import { describe, expect, it } from "vitest";
import { startupChoice } from "./startup";

describe("start-up choice", () => {
  const ipc = { label: "main" };
  it.each([
    ["host object present", "http://127.0.0.1:5173/", true, "app"],
    ["host object present on the desktop scheme", "mirelo://localhost/", true, "app"],
    ["plain browser", "http://127.0.0.1:5173/", false, "demo"],
    ["plain browser with demo parameters", "http://localhost/?fresh&group=suggest", false, "demo"],
    ["desktop scheme without the object", "mirelo://localhost/index.html", false, "notice"],
    ["headless host's token without the object", "http://127.0.0.1:4000/?token=abc", false, "notice"],
    ["empty token still names a host", "http://127.0.0.1:4000/?token=", false, "notice"],
  ])("%s", (_what, href, withIpc, expected) => {
    const url = new URL(href);
    const win = { location: { protocol: url.protocol, search: url.search }, ...(withIpc ? { __MIRELO_IPC__: ipc } : {}) };
    expect(startupChoice(win)).toBe(expected);
  });
});
