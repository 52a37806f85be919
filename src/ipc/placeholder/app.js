// Stand-in page for builds without the real interface: lists the home folder
// through the host, which proves the round trip of both transports.
(async () => {
  const host = window.__VINTREL__;
  const status = document.getElementById("status");
  try {
    const home = await host.invoke("local_home", {});
    const listing = await host.invoke("local_list", { path: home });
    document.getElementById("folder").textContent = listing.path;
    const list = document.getElementById("entries");
    for (const e of listing.entries) {
      const li = document.createElement("li");
      li.textContent = e.name;
      li.className = e.kind;
      list.append(li);
    }
    status.textContent = `${listing.entries.length} entries`;
  } catch (err) {
    status.textContent = String(err);
    status.className = "error";
  }
})();
