import { desktopMode, invoke } from './bridge.js';
import { isLegacyEncrypted, decryptLegacy } from './legacy-password.js';

// What the rest of the page needs from the character list: the loaded list,
// the selected character, the ones marked for Quick Play and the password to
// hand to the client. The character dialog builds on this module.

const PREVIEW_KEY = 'razoriv_characters';

let characters = [];
let selectedId = null;

export function allCharacters() {
  return characters;
}

export function selectedCharacter() {
  return characters.find((c) => c.id === selectedId) ?? null;
}

export function selectCharacter(id) {
  if (!characters.some((c) => c.id === id)) throw new Error('Character not found');
  selectedId = id;
}

export function quickPlayCharacters() {
  return characters.filter((c) => c.quickLaunch === true);
}

function storedPassword(c) {
  if (typeof c.password === 'string' && c.password !== '') return c.password;
  return typeof c.passwordHash === 'string' ? c.passwordHash : '';
}

export function plainPassword(c) {
  if (!c) return '';
  const stored = storedPassword(c);
  if (stored === '' || !isLegacyEncrypted(stored)) return stored;
  return decryptLegacy(stored) ?? stored;
}

export async function loadCharacters() {
  try {
    let list;
    if (desktopMode) {
      list = await invoke('get_characters');
    } else {
      const text = localStorage.getItem(PREVIEW_KEY);
      list = text === null ? [] : JSON.parse(text);
    }
    characters = Array.isArray(list) ? list.filter((c) => c && typeof c === 'object') : [];
  } catch (err) {
    console.error('Loading characters failed:', err);
    characters = [];
    selectedId = null;
  }
  if (characters.length > 0 && !selectedCharacter()) {
    selectedId = (quickPlayCharacters()[0] ?? characters[0]).id;
  }
}

function redrawSelect() {
  const select = document.getElementById('characterSelect');
  select.replaceChildren();
  if (characters.length === 0) {
    select.add(new Option('No character selected', ''));
    select.disabled = true;
    return;
  }
  for (const c of characters) {
    const text = c.quickLaunch ? `${c.username} (Quick Launch)` : String(c.username);
    select.add(new Option(text, String(c.id), false, c.id === selectedId));
  }
  select.disabled = false;
}

export function redrawQuickPlayButton() {
  const n = quickPlayCharacters().length;
  document.getElementById('quickPlayButton').disabled = n === 0;
  document.getElementById('quickPlayCount').textContent = `${n} character${n === 1 ? "" : "s"} enabled`;
}

export function redrawCharacterViews() {
  redrawSelect();
  redrawQuickPlayButton();
}

export function wireCharacterViews() {
  document.getElementById('characterSelect').addEventListener('change', (e) => {
    const value = e.target.value;
    if (value === '') return;
    const match = characters.find((c) => String(c.id) === value);
    if (match) selectedId = match.id;
  });
}
