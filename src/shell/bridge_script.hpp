#pragma once

namespace razoriv {

// Installed before any page script in every page load. The page sees only
// window.launcherBridge; replies come back as JSON envelopes so a failure
// reaches the page as the plain error string.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.launcherBridge) return;
  const handler = window.webkit.messageHandlers.razoriv;
  const post = (message) => handler.postMessage(JSON.stringify(message));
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
    value(events) {
      for (const { event, payload } of events) {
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

  // Only the marked element itself drags the window, not its children.
  window.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region')) {
      post({ kind: 'drag' });
    }
  }, true);
})();
)JS";

}  // namespace razoriv
