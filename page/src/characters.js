import { selectCharacter, allCharacters, rereadUnreadPasswords } from './character-list.js';
import { wireCharacterDialog } from './character-dialog.js';
import { byId } from './dom.js';
import { wireCharacterPicker } from './character-picker.js';

// What the start-up and the Play buttons use from the character manager. The
// list and its rules, its views and the dialog each live in their own module.

export {
  loadCharacters,
  selectedCharacter,
  quickPlayCharacters,
  plainPassword,
} from './character-list.js';
export { redrawCharacterViews, redrawQuickPlayButton } from './character-views.js';

export function wireCharacterViews() {
  wireCharacterPicker((value) => {
    if (value === '' || !allCharacters().some((c) => String(c.id) === value)) return;
    selectCharacter(value);
  });
  wireCharacterDialog();
  // What the keyring did not give at start is asked for again whenever the
  // player checks for updates, as the message about it says to.
  for (const id of ['checkUpdatesButton', 'contextRefresh']) {
    byId(id).addEventListener('click', () => {
      rereadUnreadPasswords();
    });
  }
}
