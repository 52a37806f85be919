import { describe, expect, it } from "vitest";
import { planLaunch } from "./launch";

const link = { protocol: "sftp" as const, host: "h.example", port: 2222, user: "", password: "", path: "" };

describe("planLaunch", () => {
  it("logs a link the host could not read as one line", () => {
    expect(planLaunch({ error: "the link names no host" }, true)).toEqual({
      kind: "error",
      line: "Open link: the link names no host",
    });
  });

  it("connects at once with a password, without a user, or over SFTP (agent), and keeps the path", () => {
    for (const req of [
      { ...link, user: "alice", password: "pw", path: "/srv" },
      { ...link, path: "/srv" },
      { ...link, user: "alice", path: "/srv" },
    ]) {
      const plan = planLaunch(req, false);
      expect(plan.kind).toBe("connect");
      if (plan.kind !== "connect") continue;
      expect(plan.path).toBe("/srv");
      expect(plan.form).toMatchObject({
        protocol: "sftp",
        host: "h.example",
        port: 2222,
        user: req.user,
        password: req.password,
        siteId: "",
        passive: false,
      });
    }
  });

  it("asks for the FTP password of a user without one", () => {
    const plan = planLaunch({ ...link, protocol: "ftps", user: "alice" }, true);
    expect(plan.kind).toBe("ask");
    if (plan.kind !== "ask") return;
    expect(plan.line).toBe("Type the password for \u201calice\u201d on h.example and press Connect");
    expect(plan.form.user).toBe("alice");
  });
});
