import { errorText } from './bridge.js';
import { showMessage, showConfirm } from './dialogs.js';
import {
  addCharacter,
  deleteCharacter,
  toggleQuickPlay,
  allCharacters,
  quickPlayCount,
  MAX_QUICK_PLAY,
  QUICK_PLAY_FULL,
} from './character-list.js';
import { redrawCharacterViews } from './character-views.js';
import { reportSaveFailure } from './character-save-report.js';
import { registerModal, openModal, closeModal, closeOnBackdropClick } from './modal.js';
import { byId } from './dom.js';

// The character dialog: adding, deleting and Quick Play marks. Rows are
// redrawn on every change, so their controls are handled by delegation on
// the table body rather than one handler per row.

function open(event) {
  event.preventDefault();
  redrawCharacterViews();
  openModal(byId('characterModal'));
}

function close() {
  closeModal(byId('characterModal'));
}

async function onAdd() {
  const username = byId('newUsername');
  const password = byId('newPassword');
  const quickLaunch = byId('newQuickLaunch');
  const name = username.value.trim();
  let saved;
  try {
    saved = addCharacter(name, password.value, quickLaunch.checked);
  } catch (err) {
    await showMessage(errorText(err), 'Error');
    return;
  }
  username.value = '';
  password.value = '';
  quickLaunch.checked = false;
  redrawCharacterViews();
  // The character is in the list either way; "added" is only said once it
  // is stored.
  try {
    await saved;
  } catch (err) {
    await reportSaveFailure(err);
    return;
  }
  await showMessage(`Character "${name}" added successfully!`, 'Success');
}

async function onMarkChanged(event) {
  const box = event.target;
  if (!box.classList.contains('quick-launch-checkbox')) return;
  let saved;
  try {
    saved = toggleQuickPlay(box.dataset.id);
  } catch (err) {
    box.checked = !box.checked;
    await showMessage(errorText(err), 'Quick Play Limit');
    return;
  }
  redrawCharacterViews();
  await saved.catch(reportSaveFailure);
}

async function onTableClick(event) {
  const button = event.target.closest('.delete-btn');
  if (!button) return;
  const id = button.dataset.id;
  const character = allCharacters().find((c) => String(c.id) === id);
  if (!character) return;
  const yes = await showConfirm(
    `Are you sure you want to delete character "${character.username}"?`,
    'Delete Character',
  );
  if (!yes) return;
  let saved;
  try {
    saved = deleteCharacter(id);
  } catch (err) {
    // Only when the same row was deleted twice while the question was open.
    await showMessage(errorText(err), 'Error');
    return;
  }
  redrawCharacterViews();
  await saved.catch(reportSaveFailure);
}

// The box for a new character is unticked again at once when two are
// marked, and the player is told why.
async function onNewMarkChanged(event) {
  const box = event.target;
  if (!box.checked || quickPlayCount() < MAX_QUICK_PLAY) return;
  box.checked = false;
  await showMessage(QUICK_PLAY_FULL, 'Quick Play Limit');
}

export function wireCharacterDialog() {
  const modal = byId('characterModal');
  registerModal(modal, { onEscape: close });
  byId('characterManagement').addEventListener('click', open);
  byId('closeCharacterModal').addEventListener('click', close);
  byId('closeCharacterModalBtn').addEventListener('click', close);
  closeOnBackdropClick(modal, close);
  byId('addCharacterBtn').addEventListener('click', onAdd);
  byId('newQuickLaunch').addEventListener('change', onNewMarkChanged);
  const body = byId('characterTableBody');
  body.addEventListener('change', onMarkChanged);
  body.addEventListener('click', onTableClick);
}
