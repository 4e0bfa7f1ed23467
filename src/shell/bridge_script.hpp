#pragma once

namespace razoriv {

// Installed before any page script in every page load. The page sees only
// window.launcherBridge. Replies (JSON envelopes, so a failure reaches the
// page as the plain error string) and batches of events both arrive as JSON
// text in a string value and are read with JSON.parse.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.launcherBridge) return;
  const handler = window.webkit.messageHandlers.razoriv;
  // The back end reads text as UTF-8, which cannot hold an unpaired
  // surrogate (a string cut in the middle of an emoji): it becomes U+FFFD,
  // as TextEncoder makes it, instead of failing the whole message.
  const wellFormed = (key, value) => {
    if (typeof value === 'string') return value.toWellFormed();
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k.toWellFormed(), v]));
    }
    return value;
  };
  const post = (message) => handler.postMessage(JSON.stringify(message, wellFormed));
  const listeners = new Map();

  const bridge = {
    invoke(name, args) {
      return post({ kind: 'invoke', name: String(name), args: args === undefined ? null : args }).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(callback);
      return () => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(callback);
        if (at >= 0) list.splice(at, 1);
      };
    },
    minimizeWindow() {
      return post({ kind: 'minimize' }).then(() => undefined);
    },
    closeWindow() {
      return post({ kind: 'close' }).then(() => undefined);
    },
  };

  Object.defineProperty(window, '__razorivDeliver', {
    value(text) {
      for (const { event, payload } of JSON.parse(text)) {
        for (const callback of (listeners.get(event) || []).slice()) {
          try {
            callback({ payload });
          } catch (error) {
            console.error(error);
          }
        }
      }
    },
  });
  Object.defineProperty(window, 'launcherBridge', { value: Object.freeze(bridge), enumerable: true });

  // The page's scripts have run (module scripts run before
  // DOMContentLoaded) and the frame after has been drawn: the shell then
  // knows the window is not blank and the page listens to its events.
  const reportDrawn = () => requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: 'drawn' })));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', reportDrawn, { once: true });
  else reportDrawn();

  // Only the marked element itself drags the window, not its children.
  window.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region')) {
      post({ kind: 'drag' });
    }
  }, true);
})();
)JS";

// How the page channel hands a batch of events (a JSON array text) to the
// page: the batch is the function's argument, never part of its source.
inline constexpr const char* kDeliverEventsArgument = "events";
inline constexpr const char* kDeliverEventsBody = "window.__razorivDeliver?.(events);";

}  // namespace razoriv
