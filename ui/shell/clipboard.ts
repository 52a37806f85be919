/**
 * Puts `text` on the clipboard. The asynchronous clipboard needs a secure
 * context the window's own scheme may not count as, so the older copy
 * command stands in.
 */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Fall through to the copy command.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  const ok = document.execCommand("copy");
  area.remove();
  if (!ok) throw "The clipboard refused the text";
}
