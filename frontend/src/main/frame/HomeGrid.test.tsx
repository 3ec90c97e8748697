// @vitest-environment jsdom
// The home screen's icons open on the pointer's release, and from the keyboard
// on Enter or Space, as buttons do, without scrolling the page.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HomeGrid } from "./HomeGrid";

afterEach(cleanup);

describe("a home screen icon reached by the keyboard", () => {
  it.each<[string, KeyboardEventInit, boolean]>([
    ["Enter opens its app", { key: "Enter" }, true],
    ["Space opens its app", { key: " " }, true],
    ["a held Space's repeat opens nothing more", { key: " ", repeat: true }, false],
    ["Ctrl+Enter, a shortcut, opens nothing", { key: "Enter", ctrlKey: true }, false],
  ])("%s", (_case, key, opens) => {
    const onOpen = vi.fn();
    render(<HomeGrid onOpen={onOpen} />);
    const icon = screen.getByRole("button", { name: "打开日历" });
    icon.focus();
    const used = !fireEvent.keyDown(icon, key);
    expect(onOpen.mock.calls.map(([app]) => app)).toEqual(opens ? ["calendar"] : []);
    // Space scrolls nothing, held or not.
    expect(used).toBe(opens || key.key === " ");
  });
});
