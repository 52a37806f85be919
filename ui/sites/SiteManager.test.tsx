import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { Site } from "../client/types";
import { installFakeHost, sessionReplies } from "../connect/testHost";
import { DialogView } from "../dialogs/DialogView";
import { AppProvider, makeAppContext, type SiteManagerRequest } from "../shell/appContext";
import { SiteManager } from "./SiteManager";
import { testSite } from "./testSites";

/** Renders the manager over a fake host that records every command. */
function open(sites: Site[], request: SiteManagerRequest = {}) {
  const { calls, commands } = installFakeHost(sessionReplies);
  const app = makeAppContext();
  app.setSites(sites);
  app.openSiteManager(request);
  render(() => (
    <AppProvider value={app}>
      {app.siteManager() && <SiteManager />}
      <DialogView />
    </AppProvider>
  ));
  return { app, calls, commands };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.input(field(label), { target: { value } });

describe("site manager", () => {
  it("starts with a new site and refuses to save without a host", async () => {
    const t = open([]);
    expect(screen.getByText("New site")).toBeTruthy();
    expect(screen.getByText("Not saved yet")).toBeTruthy();
    fireEvent.click(button("Save"));
    expect(await screen.findByText("Enter a host name.")).toBeTruthy();
    expect(t.commands()).toEqual([]);
  });

  it("saves a new site with its password in the keychain and selects it", async () => {
    const t = open([]);
    type("Host", " files.example.org ");
    type("User", "ann");
    fireEvent.click(screen.getByLabelText("Save password in the system keychain"));
    type("Password", "s3cret");
    fireEvent.click(button("Save"));
    await waitFor(() => expect(t.commands()).toEqual(["set_site_password", "save_sites"]));
    const saved = t.app.sites()[0];
    expect(saved).toMatchObject({ name: "ann@files.example.org", host: "files.example.org", savePassword: true });
    expect(t.calls[0][1]).toEqual({ id: saved.id, password: "s3cret" });
    await waitFor(() => expect(screen.getByText("Saved")).toBeTruthy());
    expect(field("Password").value).toBe("");
    expect(field("Password").placeholder).toBe("Saved in keychain. Type to replace");
  });

  it("asks before discarding changes, and Cancel keeps the form and selection", async () => {
    open([testSite({ name: "Alpha" }), testSite({ name: "Beta" })]);
    type("Host", "changed.example.org");
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    fireEvent.click(screen.getByText("Beta"));
    expect(await screen.findByText("Discard unsaved changes?")).toBeTruthy();
    fireEvent.click(button("Cancel"));
    await waitFor(() => expect(screen.queryByText("Discard unsaved changes?")).toBeNull());
    expect(field("Host").value).toBe("changed.example.org");
    fireEvent.click(screen.getByText("Beta"));
    fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
    await waitFor(() => expect(field("Host").value).toBe("beta.example.org"));
  });

  it("takes the focus when opened by a click, so Escape closes it and the focus goes back", async () => {
    const opener = document.body.appendChild(document.createElement("button"));
    opener.focus();
    const t = open([testSite({ name: "Alpha" })]);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("dialog")));
    await userEvent.keyboard("{Escape}");
    expect(t.app.siteManager()).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("deleting the last site leaves the blank new form", async () => {
    const t = open([testSite({ name: "Only" })]);
    fireEvent.click(button("Delete"));
    expect(await screen.findByText("Delete “Only”?")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await waitFor(() => expect(screen.getByText("New site")).toBeTruthy());
    expect(t.calls).toEqual([["save_sites", { sites: [] }]]);
    expect(field("Host").value).toBe("");
  });

  it("Connect saves unsaved changes first, then connects with the typed password", async () => {
    const t = open([testSite({ name: "Alpha", remoteDir: "/srv" })]);
    type("Port", "2121");
    type("Password", "pw");
    fireEvent.click(button("Connect"));
    await waitFor(() => expect(t.commands().slice(0, 2)).toEqual(["save_sites", "connect"]));
    expect(t.calls[1][1].params).toMatchObject({
      host: "alpha.example.org",
      port: 2121,
      password: "pw",
      siteId: "id-Alpha",
    });
    expect(t.app.siteManager()).toBeNull();
  });

  it("a form that fails validation does not connect", async () => {
    const t = open([], { draft: { host: "h", protocol: "sftp", user: "" } });
    fireEvent.click(button("Connect"));
    expect(await screen.findByText("SFTP needs a username.")).toBeTruthy();
    expect(t.commands()).toEqual([]);
  });

  it("double-click connects only while disconnected and without changes", async () => {
    const t = open([testSite({ name: "Alpha" })]);
    t.app.setSessionId("s0");
    fireEvent.dblClick(screen.getByText("Alpha"));
    expect(t.app.siteManager()).not.toBeNull();
    t.app.setSessionId(null);
    fireEvent.dblClick(screen.getByText("Alpha"));
    await waitFor(() => expect(t.commands()[0]).toBe("connect"));
    expect(t.calls[0][1].params).toMatchObject({ password: "", siteId: "id-Alpha" });
  });
});
