// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  bytesText,
  dateText,
  exactName,
  exactSize,
  percent,
  remoteJoin,
  remoteUrl,
  serverUrl,
  shownText,
  sizeText,
} from "./format";

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [512.6, "513 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [9.96 * 1024, "10.0 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [5368709120, "5.0 GB"],
    [1024 ** 4 * 3000, "3000 TB"],
    [-1, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
    ["12", ""],
    [null, ""],
  ])("%s gives %j", (value, text) => {
    expect(sizeText(value)).toBe(text);
  });
});

describe("percent", () => {
  it.each([
    [5, 0, null],
    [5, null, null],
    [5, undefined, null],
    [0, 10, 0],
    [1, 3, 33],
    [2, 3, 67],
    [7, 3, 100],
    [10, 10, 100],
  ])("%s of %s gives %s", (done, total, expected) => {
    expect(percent(done, total)).toBe(expected);
  });
});

describe("remoteJoin", () => {
  it.each([
    ["/", "a", "/a"],
    ["/pub", "a", "/pub/a"],
    ["/pub/", "a", "/pub/a"],
    ["", "a", "/a"],
    ["/pub", "a b’c", "/pub/a b’c"],
  ])("%j + %j gives %j", (dir, name, path) => {
    expect(remoteJoin(dir, name)).toBe(path);
  });
});

describe("dateText", () => {
  it("is empty without a time", () => {
    expect(dateText(null)).toBe("");
    expect(dateText(undefined)).toBe("");
  });

  it("shows year, short month, day, hour and minute in the locale's form, without seconds", () => {
    const at = new Date(2024, 2, 5, 14, 7, 59).getTime();
    const expected = new Intl.DateTimeFormat(undefined, {
      year: "numeric",
      month: "short",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    }).format(at);
    expect(dateText(at)).toBe(expected);
    expect(dateText(at)).toContain("2024");
    expect(dateText(at)).not.toContain("59");
  });
});

describe("names and sizes exactly as the host has them", () => {
  // A listing entry as the host writes it: a name that is not UTF-8 shows with
  // U+FFFD and travels exactly in `rawName` and `path`; a size above 2^53 - 1
  // comes as digits beside the number.
  const reply =
    '{"name":"caf\\ufffd","path":"/d/caf\\udce8","kind":"file","size":9007199254740993,' +
    '"modified":null,"rawName":"caf\\udce8","sizeText":"9007199254740993"}';

  it("keeps a name that is not UTF-8 exact through a parse and back", () => {
    const e = JSON.parse(reply);
    expect(exactName(e)).toBe("caf\udce8");
    expect(exactName({ name: "plain", rawName: null })).toBe("plain");
    // What the page sends back names the same bytes: the lone surrogate goes
    // out as its escape, not as U+FFFD.
    expect(JSON.stringify({ path: remoteJoin("/up", exactName(e)) })).toBe('{"path":"/up/caf\\udce8"}');
    expect(shownText(e.path)).toBe("/d/caf\ufffd");
  });

  it("shows lone surrogates as U+FFFD, or the bytes they stand for, and leaves pairs alone", () => {
    expect(shownText("a\udce8\udce9b")).toBe("a\ufffd\ufffdb");
    expect(bytesText("caf\udce8.txt")).toBe("caf\\xE8.txt");
    expect(bytesText("\ud83d\ude00\udc41\udcff")).toBe("\ud83d\ude00\ufffd\\xFF");
    expect(shownText("\ud83d\ude00 \ud83d")).toBe("\ud83d\ude00 \ufffd");
    expect(shownText("plain")).toBe("plain");
  });

  it("shows sizes above 2^53 exactly, where the number is rounded", () => {
    const e = JSON.parse(reply);
    expect(e.size).toBe(2 ** 53); // what JSON.parse does to 2^53 + 1
    expect(exactSize(e)).toBe("9007199254740993");
    expect(exactSize({ size: 1234, sizeText: null })).toBe("1234");
    expect(exactSize({ size: 2 ** 53 - 1 })).toBe("9007199254740991");
  });
});

describe("server URLs", () => {
  it.each([
    [{ protocol: "sftp", host: "h", port: 22, user: "ann" }, "/a b/#1?.txt", "sftp://ann@h/a%20b/%231%3F.txt"],
    [{ protocol: "ftp", host: "h", port: 2121, user: "" }, "/", "ftp://h:2121/"],
    [{ protocol: "ftps", host: "::1", port: 21, user: "me@x" }, "/d", "ftps://me%40x@[::1]/d"],
  ])("%j and %s give %s", (server, path, want) => {
    expect(remoteUrl(serverUrl(server), path)).toBe(want);
  });
});
