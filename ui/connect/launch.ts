// A server link the window was started with (vintrel sftp://user@host/path):
// the host reads the link; here it becomes the bar's fields and a connect.
import { host, type LaunchRequest } from "../client/host";
import type { AppContextValue } from "../shell/appContext";
import { barParams, initialBarForm, type BarForm } from "./bar";
import type { Connector } from "./useConnect";

export type LaunchPlan =
  | { kind: "error"; line: string }
  /** An FTP user without a password: the bar is filled in and the password asked for. */
  | { kind: "ask"; form: BarForm; line: string }
  | { kind: "connect"; form: BarForm; path: string };

/**
 * What to do with the host's reading of a link. The password goes into the
 * bar's field only: it is sent with this connect and never logged or saved.
 */
export function planLaunch(req: LaunchRequest, passive: boolean): LaunchPlan {
  if ("error" in req) return { kind: "error", line: `Open link: ${req.error}` };
  const form: BarForm = {
    ...initialBarForm(),
    passive,
    protocol: req.protocol,
    host: req.host,
    port: req.port,
    user: req.user,
    password: req.password,
  };
  // SFTP without a password logs in with the SSH agent, as the bar does.
  if (req.protocol !== "sftp" && req.user !== "" && req.password === "")
    return {
      kind: "ask",
      form,
      line: `Type the password for \u201c${req.user}\u201d on ${req.host} and press Connect`,
    };
  return { kind: "connect", form, path: req.path };
}

/** Takes the waiting link, if any, and acts on it. */
export async function openLaunch(app: AppContextValue, conn: Connector, focusPassword: () => void): Promise<void> {
  const take = host()?.window.takeLaunch;
  if (!take) return;
  let req: LaunchRequest | null;
  try {
    req = await take();
  } catch {
    return; // an older host without links
  }
  if (!req) return;
  const plan = planLaunch(req, conn.form().passive);
  if (plan.kind === "error") {
    app.log.append("error", plan.line);
    return;
  }
  if (app.connected()) await conn.disconnect();
  conn.setForm(() => plan.form);
  if (plan.kind === "ask") {
    app.log.append("info", plan.line);
    focusPassword();
    return;
  }
  await conn.connect(barParams(plan.form, app.sites()), undefined, plan.path || undefined);
}
