// A failure the player can do something about gets a second line that says
// what. The back end's text stays the first line, exactly as it came: the
// hint is added here, where the page knows what the player can reach (the
// "Check for Updates" button, the folders in Settings).

const JAVA_MISSING = /^Failed to launch client with .*: No such file or directory/;
const DISK_FULL = /No space left on device|Disk quota exceeded/;
// libcurl's words for a site it could not reach or that never answered.
const SITE_UNREACHABLE =
  /Could not resolve|Couldn't resolve|Failed to connect|Couldn't connect|Connection refused|Network is unreachable|No route to host|timed out|Timeout was reached/i;

export const JAVA_HINT =
  "Java 17 or later is needed: install it with your system's package manager (on Debian: default-jre)";
export const SITE_HINT =
  'The game site could not be reached: check your internet connection, then press "Check for Updates".';

// "12.4 MB": the unit a file manager shows for free space.
export function sizeText(bytes) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function diskHint(neededBytes) {
  const needed = Number.isSafeInteger(neededBytes) && neededBytes > 0 ? `at least ${sizeText(neededBytes)}` : 'some space';
  return `The disk is full: free up ${needed} on it, then press "Check for Updates".`;
}

// The hint for a back-end failure text, or null when there is none to give.
// `neededBytes` is the length of what was being written, where it is known.
export function hintFor(errorText, { neededBytes } = {}) {
  const text = String(errorText);
  if (JAVA_MISSING.test(text)) return JAVA_HINT;
  if (DISK_FULL.test(text)) return diskHint(neededBytes);
  if (SITE_UNREACHABLE.test(text)) return SITE_HINT;
  return null;
}

// `line` with its hint below it, when there is one.
export function withWayOut(line, errorText, options) {
  const hint = hintFor(errorText, options);
  return hint === null ? line : `${line}\n${hint}`;
}
