import { desktopMode, minimizeWindow, closeWindow } from './bridge.js';
import { logError } from './log.js';

// Dragging needs no script: the shell moves the window when the navigation
// bar itself (marked data-drag-region) is pressed.

export function hideWindowButtonsInPreview() {
  if (desktopMode) return;
  document.getElementById('minimize').hidden = true;
  document.getElementById('close').hidden = true;
}

export function wireWindowButtons() {
  if (!desktopMode) return;
  document.getElementById('minimize').addEventListener('click', () => {
    minimizeWindow().catch((err) => logError('Minimising the window failed', err));
  });
  document.getElementById('close').addEventListener('click', () => {
    closeWindow().catch((err) => logError('Closing the window failed', err));
  });
}
