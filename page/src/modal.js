// The page's dialogs are native modal dialogs: opening one moves the focus
// into it and makes the page behind inert, closing it gives the focus back to
// where it was. `.active` still marks an open dialog for the style sheet and
// for everything that asks whether one is open.
//
// Escape is routed here rather than left to the browser: each dialog says
// what Escape means for it (the settings and character dialogs close the way
// their ✕ does; the message dialog ignores it), so a dialog never closes
// behind the back of the code that opened it.

const open = [];
const escapeActions = new WeakMap();
const returnFocus = new WeakMap();

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function topmost() {
  return open.length > 0 ? open[open.length - 1] : null;
}

function focusablesIn(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.closest('[hidden]') && el.getClientRects().length > 0,
  );
}

export function isModalOpen(dialog) {
  return open.includes(dialog);
}

// `onEscape` runs when Escape is pressed while this dialog is the topmost
// one; without it Escape does nothing there.
export function registerModal(dialog, { onEscape } = {}) {
  if (onEscape) escapeActions.set(dialog, onEscape);
  // The browser's own Escape handling: never let it close the dialog by
  // itself, only through the dialog's own action.
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
  });
}

export function openModal(dialog, { focus } = {}) {
  if (isModalOpen(dialog)) return;
  const before = document.activeElement;
  returnFocus.set(dialog, before instanceof HTMLElement && before !== document.body ? before : null);
  dialog.classList.add('active');
  if (typeof dialog.showModal === 'function' && !dialog.open) dialog.showModal();
  open.push(dialog);
  // Where the browser puts the focus on its own differs between engines;
  // the first control of the dialog (its ✕) is the same everywhere.
  const target = focus ?? focusablesIn(dialog)[0];
  if (target) target.focus({ preventScroll: true });
}

export function closeModal(dialog) {
  const at = open.indexOf(dialog);
  if (at >= 0) open.splice(at, 1);
  dialog.classList.remove('active');
  if (dialog.open) dialog.close();
  const back = returnFocus.get(dialog);
  returnFocus.delete(dialog);
  // The element that had the focus may have been redrawn away meanwhile.
  if (back && back.isConnected && !back.closest('[inert]')) back.focus({ preventScroll: true });
}

// A click on the dark backdrop around the box closes the dialog, but only
// one that both starts and ends there: a drag that starts in the box (text
// selected in a field, a slider moved) and is let go outside it does not.
// A press on the backdrop targets the dialog element itself; one in the box
// targets the box or something in it.
export function closeOnBackdropClick(dialog, close) {
  let pressedOnBackdrop = false;
  dialog.addEventListener('mousedown', (event) => {
    pressedOnBackdrop = event.target === dialog;
  });
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });
}

function onKeydown(event) {
  const dialog = topmost();
  if (!dialog) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    const action = escapeActions.get(dialog);
    if (action) action();
    return;
  }
  // Tab goes round inside the dialog instead of leaving it for the web
  // view's surroundings.
  if (event.key === 'Tab') {
    const items = focusablesIn(dialog);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = dialog.contains(document.activeElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  }
}

document.addEventListener('keydown', onKeydown);
