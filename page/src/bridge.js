// The launcher shell injects `window.launcherBridge` before any page script
// runs. Its presence is read exactly once: a page that starts without it stays
// in browser-preview mode for its whole life, even if something appears later.
const bridge = window.launcherBridge ?? null;

export const desktopMode = bridge !== null && typeof bridge === 'object';

// Always hand back a promise, so a bridge that throws synchronously is handled
// the same way as one that rejects.
export function invoke(name, args) {
  return new Promise((resolve, reject) => {
    try {
      resolve(args === undefined ? bridge.invoke(name) : bridge.invoke(name, args));
    } catch (err) {
      reject(err);
    }
  });
}

export function listen(eventName, handler) {
  return bridge.listen(eventName, handler);
}

export function minimizeWindow() {
  return invoke0(() => bridge.minimizeWindow());
}

export function closeWindow() {
  return invoke0(() => bridge.closeWindow());
}

function invoke0(fn) {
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
