import { byId, setShown } from './dom.js';

// The page's own right-click menu. Right clicks on controls, links and
// dialogs keep the web view's default handling.

const FALLBACK_WIDTH = 220;
const FALLBACK_HEIGHT = 44;
const EDGE = 8;

const menu = () => byId('contextMenu');

export function hideContextMenu() {
  setShown(menu(), false);
}

export function showContextMenu(x, y) {
  const el = menu();
  // Measure where nothing can squeeze the box: left where the last right
  // click put it, near the right edge, it could be drawn narrower.
  el.style.left = '0px';
  el.style.top = '0px';
  setShown(el, true);
  const w = el.offsetWidth || FALLBACK_WIDTH;
  const h = el.offsetHeight || FALLBACK_HEIGHT;
  el.style.left = `${Math.max(EDGE, Math.min(x, window.innerWidth - w - EDGE))}px`;
  el.style.top = `${Math.max(EDGE, Math.min(y, window.innerHeight - h - EDGE))}px`;
}

const KEEP_DEFAULT = 'input, textarea, select, a, button, .modal, .context-menu';

export function wireContextMenu(runManualCheck) {
  document.addEventListener('contextmenu', (e) => {
    if (e.target instanceof Element && e.target.closest(KEEP_DEFAULT)) {
      hideContextMenu();
      return;
    }
    e.preventDefault();
    showContextMenu(e.clientX, e.clientY);
  });
  // Capture phase: a handler that stops the click further down must not
  // leave the menu standing. A disabled control gets no click at all, so the
  // press itself hides the menu too; a press on the menu's own item waits for
  // its click, which hides the menu before the item runs.
  const leftPress = (e) => {
    if (e.button !== 0) return;
    if (e.type !== 'click' && e.target instanceof Element && e.target.closest('.context-menu')) return;
    hideContextMenu();
  };
  for (const type of ['pointerdown', 'mousedown', 'click']) document.addEventListener(type, leftPress, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') hideContextMenu();
  });
  window.addEventListener('blur', hideContextMenu);
  window.addEventListener('resize', hideContextMenu);
  byId('contextRefresh').addEventListener('click', () => {
    hideContextMenu();
    runManualCheck();
  });
}
