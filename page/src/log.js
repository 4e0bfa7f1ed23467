import { desktopMode, invoke, errorText } from './bridge.js';

// Lines are chained so they reach launcher.log in the order they were
// written, even when a caller does not wait for its own line.
let tail = Promise.resolve();

export function log(message, level = 'INFO') {
  const line = `[${new Date().toISOString()}] [${level}] ${message}`;
  if (level === 'ERROR') console.error(line);
  else console.log(line);
  if (!desktopMode) return Promise.resolve();
  tail = tail.then(() =>
    invoke('write_log', { message: line }).then(
      () => undefined,
      // Only the console: logging that the log failed would fail again.
      (err) => console.error('write_log failed:', err),
    ),
  );
  return tail;
}

// For failures the player is not shown (or not shown in full): the window has
// no developer tools, so launcher.log is where they can be found later.
export function logError(what, err) {
  return log(`${what}: ${errorText(err)}`, 'ERROR');
}
