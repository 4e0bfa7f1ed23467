// The launcher shell injects `window.launcherBridge` before any page script
// runs. Its presence is read exactly once: a page that starts without it stays
// in browser-preview mode for its whole life, even if something appears later.
const bridge = window.launcherBridge ?? null;

export const desktopMode = bridge !== null && typeof bridge === 'object';

export function invoke(name, args) {
  return promised(() => (args === undefined ? bridge.invoke(name) : bridge.invoke(name, args)));
}

export function listen(eventName, handler) {
  return bridge.listen(eventName, handler);
}

export function minimizeWindow() {
  return promised(() => bridge.minimizeWindow());
}

export function closeWindow() {
  return promised(() => bridge.closeWindow());
}

// Always hand back a promise, so a bridge that throws synchronously is handled
// the same way as one that rejects.
function promised(fn) {
  return new Promise((resolve, reject) => {
    try {
      resolve(fn());
    } catch (err) {
      reject(err);
    }
  });
}

// Back-end failures arrive as plain strings; page-side failures as Error
// objects. Messages shown to the user want the bare text either way.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}
