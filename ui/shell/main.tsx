import { render } from "solid-js/web";
import "../assets/app.css";
import { applyTheme, readTheme } from "../themes/themes";
import { App } from "./App";
import { AppProvider, makeAppContext } from "./appContext";
import { setUpMacOverlay } from "./macOverlay";

// Before the first frame: the stored theme (not stored again) and the title-bar mode.
applyTheme(readTheme(), false);
setUpMacOverlay();

const root = document.getElementById("root");
if (root) {
  const dispose = render(
    () => (
      <AppProvider value={makeAppContext()}>
        <App />
      </AppProvider>
    ),
    root,
  );
  // Closing the window runs the shell's tear-down (listeners, subscription, disconnect).
  window.addEventListener("pagehide", dispose, { once: true });
}
