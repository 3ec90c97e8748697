import { describe, expect, it } from "vitest";
import { APP_IDS, formFor, moveIcon, parseHomeOrder, type AppId } from "./homeOrder";

describe("parseHomeOrder", () => {
  const valid = ["history", "map", "messages", "settings", "relgraph", "calendar"];
  it.each([
    ["absent", null, APP_IDS],
    ["valid permutation", JSON.stringify(valid), valid],
    ["not JSON", "[messages", APP_IDS],
    ["not an array", JSON.stringify({ a: 1 }), APP_IDS],
    ["missing id", JSON.stringify(valid.slice(0, 5)), APP_IDS],
    ["unknown id", JSON.stringify([...valid.slice(0, 5), "chat"]), APP_IDS],
    ["repeated id", JSON.stringify([...valid.slice(0, 5), "history"]), APP_IDS],
    ["seven ids", JSON.stringify([...valid, "map"]), APP_IDS],
    ["non-string", JSON.stringify([...valid.slice(0, 5), 3]), APP_IDS],
  ])("%s", (_name, raw, want) => {
    expect(parseHomeOrder(raw as string | null)).toEqual([...want]);
  });
});

describe("moveIcon", () => {
  const order: AppId[] = ["messages", "settings", "calendar", "map", "relgraph", "history"];
  it.each([
    ["before a later icon", "messages", "map", true, ["settings", "calendar", "messages", "map", "relgraph", "history"]],
    ["after a later icon", "messages", "map", false, ["settings", "calendar", "map", "messages", "relgraph", "history"]],
    ["before an earlier icon", "history", "settings", true, ["messages", "history", "settings", "calendar", "map", "relgraph"]],
    ["after the last icon", "settings", "history", false, ["messages", "calendar", "map", "relgraph", "history", "settings"]],
    ["onto itself", "map", "map", true, order],
  ] as const)("%s", (_name, dragged, target, before, want) => {
    const got = moveIcon(order, dragged, target, before);
    expect(got).toEqual(want);
    expect([...got].sort()).toEqual([...order].sort());
  });
});

describe("formFor", () => {
  it.each([
    [null, "phone"], ["messages", "phone"], ["settings", "phone"], ["calendar", "phone"],
    ["map", "desktop"], ["relgraph", "desktop"], ["history", "desktop"],
  ] as const)("%s → %s", (app, form) => expect(formFor(app)).toBe(form));
});
