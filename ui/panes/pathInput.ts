// What a path typed into a pane's path field means.

/**
 * A server path typed in the path field, against the folder shown: a
 * relative path is taken from there, and "." and ".." are worked out here so
 * the server is asked for the folder the user means.
 */
export function resolveRemotePath(shown: string, typed: string): string {
  const start = typed.startsWith("/") ? [] : shown.split("/");
  const parts: string[] = [];
  for (const seg of [...start, ...typed.split("/")]) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  return `/${parts.join("/")}`;
}

/** The part after "~" of a local path that starts at the home folder ("" for "~" itself), or null. */
export function homeRelative(typed: string): string | null {
  if (typed === "~") return "";
  return typed.startsWith("~/") ? typed.slice(2) : null;
}
