import {
  allCharacters,
  selectedCharacter,
  quickPlayCount,
  canAddMore,
  MAX_CHARACTERS,
  MAX_QUICK_PLAY,
} from './character-list.js';
import { state } from './state.js';
import { byId, element, setShown } from './dom.js';
import { fillCharacterPicker } from './character-picker.js';

// The four places the list shows up. Everything taken from a character goes
// in as text or as a property, never through markup, so a user name such as
// "<b>x</b>" is shown as typed.

function redrawSelect() {
  const selected = selectedCharacter();
  fillCharacterPicker(
    allCharacters().map((c) => ({
      value: String(c.id),
      label: c.quickLaunch === true ? `${c.username} (Quick Launch)` : String(c.username),
    })),
    selected ? String(selected.id) : null,
    'No character selected',
  );
}

function characterRow(c) {
  const row = element('tr');

  const nameCell = element('td');
  nameCell.append(element('span', 'character-username', String(c.username)));
  if (c.quickLaunch === true) nameCell.append(element('span', 'quick-launch-badge', 'Quick Launch'));

  const markCell = element('td');
  const mark = element('input', 'quick-launch-checkbox');
  mark.type = 'checkbox';
  mark.checked = c.quickLaunch === true;
  mark.dataset.id = String(c.id);
  mark.setAttribute('aria-label', `Quick Launch for ${c.username}`);
  markCell.append(mark);

  const actionCell = element('td');
  const remove = element('button', 'delete-btn', 'Delete');
  remove.type = 'button';
  remove.setAttribute('aria-label', `Delete ${c.username}`);
  remove.dataset.id = String(c.id);
  actionCell.append(remove);

  row.append(nameCell, markCell, actionCell);
  return row;
}

function redrawTable() {
  const body = byId('characterTableBody');
  const list = allCharacters();
  if (list.length === 0) {
    const row = element('tr', 'no-characters');
    const cell = element('td', '', 'No characters added yet');
    cell.colSpan = 3;
    row.append(cell);
    body.replaceChildren(row);
    return;
  }
  body.replaceChildren(...list.map(characterRow));
}

function redrawCounts() {
  byId('characterCount').textContent = `${allCharacters().length} / ${MAX_CHARACTERS} characters`;
  byId('addCharacterBtn').disabled = !canAddMore();
  setShown(byId('quickPlayLimitInfo'), quickPlayCount() >= MAX_QUICK_PLAY);
}

export function redrawQuickPlayButton() {
  const n = quickPlayCount();
  // A Quick Play launch in flight or a close countdown keeps the button
  // disabled: a second batch of clients must not start meanwhile. Whatever
  // of the update sequence keeps Play from starting the game keeps Quick
  // Play from it too.
  byId('quickPlayButton').disabled = n === 0 || state.quickLaunching || state.closing || state.gameHolds.size > 0;
  // n > 1 takes the plural; none at all reads "0 characters enabled".
  byId('quickPlayCount').textContent = `${n} character${n === 1 ? '' : 's'} enabled`;
}

export function redrawCharacterViews() {
  redrawSelect();
  redrawTable();
  redrawCounts();
  redrawQuickPlayButton();
}
