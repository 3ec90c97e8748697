import { describe, expect, it } from "vitest";
import { basename, dirname, extname, isAbsolute, join, normalize } from "./path";

describe("path helpers", () => {
  it.each([
    ["", "."],
    ["/", "/"],
    ["/a//b/./c/", "/a/b/c"],
    ["/a/b/../c", "/a/c"],
    ["/../..", "/"],
    ["a/../../b", "../b"],
    ["./", "."],
  ])("normalize(%j) = %j", (p, want) => expect(normalize(p)).toBe(want));

  it.each([
    [["/data/app", "rel_images", "x.png"], "/data/app/rel_images/x.png"],
    [["/data/app/", "/rel_images/"], "/data/app/rel_images"],
    [["/data/app", "", "moments"], "/data/app/moments"],
    [["/data/app", "../etc"], "/data/etc"],
  ])("join(%j) = %j", (parts, want) => expect(join(...parts)).toBe(want));

  it.each([
    ["/a/b/c.png", "/a/b", "c.png", "png"],
    ["/a", "/", "a", ""],
    ["c.tar.gz", ".", "c.tar.gz", "gz"],
    ["/a/.hidden", "/a", ".hidden", ""],
  ])("%j: dirname %j, basename %j, extname %j", (p, dir, base, ext) => {
    expect(dirname(p)).toBe(dir);
    expect(basename(p)).toBe(base);
    expect(extname(p)).toBe(ext);
  });

  it("strips a given extension from the base name", () => {
    expect(basename("/a/b.png", ".png")).toBe("b");
    expect(basename("/a/.png", ".png")).toBe(".png");
  });

  it("tells absolute paths", () => {
    expect(isAbsolute("/x")).toBe(true);
    expect(isAbsolute("x/y")).toBe(false);
  });
});
