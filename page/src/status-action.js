import { byId, setShown } from './dom.js';

// The one button under the status line: what the player can do about the
// failure it shows (for now, open the folder with the logs).

let current = null;

export function showStatusAction(action) {
  const button = byId('statusAction');
  if (!button) return;
  current = action;
  if (action) button.textContent = action.label;
  setShown(button, action !== null);
  if (!button.dataset.wired) {
    button.dataset.wired = 'yes';
    button.addEventListener('click', () => current?.run());
  }
}
