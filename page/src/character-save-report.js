import { errorText } from './bridge.js';
import { showMessage } from './dialogs.js';
import { log } from './log.js';

// A save the back end refused leaves the list on screen ahead of the stored
// one until a later save succeeds; the player is told, and the log keeps it.
export function reportSaveFailure(err) {
  const text = errorText(err);
  log(`Saving characters failed: ${text}`, 'ERROR');
  return showMessage(`Could not save the characters: ${text}`, 'Error');
}
