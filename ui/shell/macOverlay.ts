import { host } from "../client/host";

/** Whether the window shell overlays its own title bar (macOS). */
export function wantsMacOverlay(inHost: boolean, userAgent: string): boolean {
  return inHost && /mac/i.test(userAgent);
}

/**
 * In the macOS overlay mode the page draws a title-bar strip, hidden again
 * while the window is in full screen (checked at start and at every resize).
 */
export function setUpMacOverlay(): void {
  const h = host();
  if (!h || !wantsMacOverlay(true, navigator.userAgent)) return;
  const root = document.documentElement;
  root.classList.add("mac-overlay");
  const check = () => {
    h.window
      .isFullscreen()
      .then((full) => root.classList.toggle("fullscreen", full))
      .catch(() => {});
  };
  check();
  void h.window.onResized(check).catch(() => {});
}
