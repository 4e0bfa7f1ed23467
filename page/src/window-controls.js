import { desktopMode, minimizeWindow, closeWindow } from './bridge.js';
import { logError } from './log.js';
import { byId, setShown } from './dom.js';

// Dragging needs no script: the shell moves the window when the navigation
// bar itself (marked data-drag-region) is pressed.

export function hideWindowButtonsInPreview() {
  if (desktopMode) return;
  setShown(byId('minimize'), false);
  setShown(byId('close'), false);
}

export function wireWindowButtons() {
  if (!desktopMode) return;
  byId('minimize').addEventListener('click', () => {
    minimizeWindow().catch((err) => logError('Minimising the window failed', err));
  });
  byId('close').addEventListener('click', () => {
    closeWindow().catch((err) => logError('Closing the window failed', err));
  });
}
