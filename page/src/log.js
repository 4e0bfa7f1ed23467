import { desktopMode, invoke } from './bridge.js';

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
      (err) => console.error('write_log failed:', err),
    ),
  );
  return tail;
}
