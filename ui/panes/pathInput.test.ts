// @vitest-environment node
import { describe, expect, it } from "vitest";
import { homeRelative, resolveRemotePath } from "./pathInput";

describe("typed paths", () => {
  it.each([
    ["/srv/www", "logs", "/srv/www/logs"],
    ["/srv/www", "../etc/./x", "/srv/etc/x"],
    ["/srv/www", "/abs/path/", "/abs/path"],
    ["/", "..", "/"],
    ["/a", "b c/../d", "/a/d"],
  ])("in %s, %s is %s", (shown, typed, want) => {
    expect(resolveRemotePath(shown, typed)).toBe(want);
  });

  it.each([
    ["~", ""],
    ["~/x/y", "x/y"],
    ["~user", null],
    ["/home/~", null],
  ])("%s is %j below home", (typed, want) => {
    expect(homeRelative(typed)).toBe(want);
  });
});
