import { errorText } from './bridge.js';
import { readCharacters, writeCharacters } from './storage.js';
import { isLegacyEncrypted, decryptLegacy } from './legacy-password.js';
import { log } from './log.js';
import { showMessage } from './dialogs.js';
import { reportSaveFailure } from './character-save-report.js';
import { currentSettings, rememberSelectedCharacter } from './settings.js';

// The page's working copy of the character list and its editing rules. The
// back end stores whatever it is sent; every limit lives here.

export const MAX_CHARACTERS = 15;
export const MAX_QUICK_PLAY = 2;
export const MIN_PASSWORD_LENGTH = 3;
// Said when a new mark would pass the Quick Play limit: nothing changes.
export const QUICK_PLAY_FULL =
  `Maximum ${MAX_QUICK_PLAY} characters can have Quick Play enabled\n` +
  'Untick "Quick Launch" for one of them first; nothing was changed.';

let characters = [];
let selectedId = null;

const sameId = (a, b) => String(a) === String(b);
const findCharacter = (id) => characters.find((c) => sameId(c.id, id)) ?? null;

function characterById(id) {
  const found = findCharacter(id);
  if (!found) throw new Error('Character not found');
  return found;
}

export function allCharacters() {
  return characters;
}

export function selectedCharacter() {
  return selectedId === null ? null : findCharacter(selectedId);
}

export function quickPlayCharacters() {
  return characters.filter((c) => c.quickLaunch === true);
}

export const quickPlayCount = () => quickPlayCharacters().length;
export const canAddMore = () => characters.length < MAX_CHARACTERS;

// The back end marks a character whose password the keyring holds but would
// not give (locked, its prompt dismissed, no keyring running) with the text
// to show; its "" is then no password. The mark is the page's to keep until
// the password is read: saves send it along and the back end ignores it.
const UNREAD_KEY = 'passwordUnavailable';
const unreadText = (c) => (typeof c[UNREAD_KEY] === 'string' && c[UNREAD_KEY] !== '' ? c[UNREAD_KEY] : null);

function tellUnreadPasswords() {
  const marked = characters.find((c) => unreadText(c) !== null);
  if (!marked) return false;
  const text = unreadText(marked);
  log(`Character passwords not read: ${text}`, 'ERROR');
  // The start-up goes on while the player reads it.
  showMessage(text, 'Keyring');
  return true;
}

// Asks the back end again for the passwords it could not give, and takes
// only those: the list on screen may be ahead of the stored one, and is
// kept. Told again when the keyring still does not give them.
export async function rereadUnreadPasswords() {
  const waiting = characters.filter((c) => unreadText(c) !== null);
  if (waiting.length === 0) return;
  let fresh;
  try {
    fresh = await readCharacters();
  } catch (err) {
    log(`Reading characters again failed: ${errorText(err)}`, 'ERROR');
    return;
  }
  for (const c of waiting) {
    const now = Array.isArray(fresh) ? fresh.find((f) => f && typeof f === 'object' && sameId(f.id, c.id)) : null;
    if (!now) continue;
    if (unreadText(now) !== null) {
      c[UNREAD_KEY] = unreadText(now);
      continue;
    }
    c.passwordHash = typeof now.passwordHash === 'string' ? now.passwordHash : '';
    delete c[UNREAD_KEY];
  }
  if (!tellUnreadPasswords()) log('Character passwords read from the keyring');
}

// Older records carry the password under `password`; it wins when set.
function storedPassword(c) {
  if (typeof c.password === 'string' && c.password !== '') return c.password;
  return typeof c.passwordHash === 'string' ? c.passwordHash : '';
}

// The password the game client needs. A legacy value that does not decrypt
// is handed over as stored: the client then reports the failed login.
export function plainPassword(c) {
  if (!c) return '';
  const stored = storedPassword(c);
  if (!isLegacyEncrypted(stored)) return stored;
  return decryptLegacy(stored) ?? stored;
}

// Rewrites earlier password forms in place; true when a record changed.
function migrate(c) {
  const stored = storedPassword(c);
  if (isLegacyEncrypted(stored)) {
    c.passwordHash = plainPassword(c);
    delete c.password;
    return true;
  }
  const hasHash = typeof c.passwordHash === 'string' && c.passwordHash !== '';
  if (typeof c.password === 'string' && c.password !== '' && !hasHash) {
    c.passwordHash = c.password;
    delete c.password;
    return true;
  }
  return false;
}

export async function loadCharacters() {
  let list;
  try {
    list = (await readCharacters()).filter((c) => c !== null && typeof c === 'object');
  } catch (err) {
    // An empty list here is only what the page shows. Nothing saves it on
    // its own: no migration ran, and delete needs a character to act on.
    log(`Loading characters failed: ${errorText(err)}`, 'ERROR');
    characters = [];
    selectedId = null;
    return;
  }
  characters = list;

  let changed = false;
  for (const c of characters) if (migrate(c)) changed = true;
  if (changed) {
    try {
      await saveCharacters();
    } catch (err) {
      // Keep the migrated list: an empty one would be saved over the stored
      // list by the next change. The start-up goes on while the player
      // reads the message.
      reportSaveFailure(err);
    }
  }

  // The one chosen last time, while it is still in the list.
  const remembered = currentSettings().selectedCharacter;
  if (remembered !== undefined && findCharacter(remembered)) selectedId = findCharacter(remembered).id;
  if (characters.length > 0 && !selectedCharacter()) {
    selectedId = (quickPlayCharacters()[0] ?? characters[0]).id;
  }
  tellUnreadPasswords();
}

export function saveCharacters() {
  return writeCharacters(characters);
}

// Add, delete and toggle start their save and hand back its promise without
// waiting for it: the caller reports the outcome. Changes are kept in the
// page even when their save fails; the next successful save brings the
// stored list up to date.

// The id is the creation time in milliseconds. Two additions within one
// millisecond would share an id, and with it one secret-store item, so a
// taken id moves on to the next free millisecond.
function newId() {
  let ms = Date.now();
  while (characters.some((c) => sameId(c.id, ms))) ms += 1;
  return ms;
}

export function addCharacter(username, password, quickLaunch) {
  if (characters.length >= MAX_CHARACTERS) throw new Error(`Maximum ${MAX_CHARACTERS} characters allowed`);
  if (!username || !password) throw new Error('Username and password are required');
  if (Array.from(password).length < MIN_PASSWORD_LENGTH) {
    throw new Error('Password must be at least 3 characters for auto-login');
  }
  const lower = username.toLowerCase();
  if (characters.some((c) => String(c.username).toLowerCase() === lower)) {
    throw new Error('Character with this username already exists');
  }
  // Marks are never moved behind the player's back: at the limit the add
  // is refused with the reason, and the player frees a mark first.
  if (quickLaunch && quickPlayCount() >= MAX_QUICK_PLAY) throw new Error(QUICK_PLAY_FULL);
  if (quickLaunch) for (const c of characters) c.quickLaunch = false;

  const ms = newId();
  const character = {
    id: String(ms),
    username,
    passwordHash: password,
    quickLaunch: quickLaunch === true,
    createdAt: new Date(ms).toISOString(),
  };
  characters.push(character);
  const saved = saveCharacters();
  if (!selectedCharacter()) selectedId = character.id;
  return saved;
}

export function deleteCharacter(id) {
  const target = characterById(id);
  const wasSelected = selectedCharacter() === target;
  characters = characters.filter((c) => c !== target);
  if (wasSelected) selectedId = characters.length > 0 ? characters[0].id : null;
  return saveCharacters();
}

// The player's choice, kept for the next start too. A failed save costs only
// that: the choice holds for this run.
export function selectCharacter(id) {
  selectedId = characterById(id).id;
  rememberSelectedCharacter(selectedId).catch((err) => {
    log(`Remembering the selected character failed: ${errorText(err)}`, 'ERROR');
  });
}

export function toggleQuickPlay(id) {
  const target = characterById(id);
  if (target.quickLaunch !== true && quickPlayCount() >= MAX_QUICK_PLAY) {
    throw new Error(`Maximum ${MAX_QUICK_PLAY} characters can have Quick Play enabled`);
  }
  target.quickLaunch = target.quickLaunch !== true;
  return saveCharacters();
}
