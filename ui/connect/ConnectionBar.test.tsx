import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import { DialogView } from "../dialogs/DialogView";
import { AppProvider, makeAppContext } from "../shell/appContext";
import { testSite } from "../sites/testSites";
import { ConnectionBar } from "./ConnectionBar";
import { installFakeHost, sessionReplies } from "./testHost";

function setup() {
  const { calls } = installFakeHost(sessionReplies);
  const app = makeAppContext();
  app.setSites([testSite({ name: "Office", user: "ann", savePassword: true })]);
  render(() => (
    <AppProvider value={app}>
      <ConnectionBar />
      <DialogView />
    </AppProvider>
  ));
  return { app, calls };
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("connection bar", () => {
  it("Return with an empty host does nothing and logs nothing", () => {
    const t = setup();
    fireEvent.input(input("Host"), { target: { value: "   " } });
    fireEvent.submit(input("Host").form!);
    expect(t.calls).toEqual([]);
    expect(t.app.log.lines()).toEqual([]);
  });

  it("a picked site connects with its id and the saved password until its host changes", async () => {
    const t = setup();
    fireEvent.change(screen.getByLabelText("Saved sites"), { target: { value: "id-Office" } });
    expect(input("Password").placeholder).toBe("Saved");
    expect(screen.getByRole("button", { name: "Edit site…" })).toBeTruthy();
    fireEvent.input(input("Host"), { target: { value: "other.example.org" } });
    expect(input("Password").placeholder).toBe("Password");
    expect(screen.getByRole("button", { name: "Save…" })).toBeTruthy();
    fireEvent.input(input("Host"), { target: { value: "office.example.org" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.getByText("Landed")).toBeTruthy());
    // The open connection can still become or update a site.
    expect(screen.getByRole("button", { name: "Edit site…" })).toBeTruthy();
    expect(t.calls[0]).toEqual([
      "connect",
      {
        params: {
          protocol: "ftp",
          host: "office.example.org",
          port: 21,
          user: "ann",
          password: "",
          keyPath: null,
          acceptInvalidCerts: false,
          passive: true,
          siteId: "id-Office",
        },
        simultaneousTransfers: 2,
      },
    ]);
    expect(input("Host").disabled).toBe(true);
    expect(t.app.log.lines().map((l) => l.text)).toContain("Landed at Office (office.example.org)");
    fireEvent.click(await screen.findByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Connect" })).toBeTruthy());
    expect(t.calls.at(-1)).toEqual(["disconnect", { sessionId: "s1" }]);
  });

  it("switching protocol moves a default port and keeps a chosen one", () => {
    setup();
    const protocol = screen.getByLabelText("Protocol");
    fireEvent.change(protocol, { target: { value: "sftp" } });
    expect(input("Port").value).toBe("22");
    expect(input("Key file")).toBeTruthy();
    fireEvent.input(input("Port"), { target: { value: "2222" } });
    fireEvent.change(protocol, { target: { value: "ftps" } });
    expect(input("Port").value).toBe("2222");
    expect(screen.queryByLabelText("Key file")).toBeNull();
    expect(screen.getByText("Trust any cert")).toBeTruthy();
  });
});
