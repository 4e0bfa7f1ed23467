import { desktopMode, invoke } from './bridge.js';

// Where the settings and the character list are kept. The desktop app keeps
// them through the back end (config.json, characters.json and the secret
// store); an ordinary browser keeps them in its local storage, passwords
// left out. Every caller goes through here, so no other module asks which
// of the two it is running in before reading or writing them.

const SETTINGS_KEY = 'launcher_config';
const CHARACTERS_KEY = 'razoriv_characters';

// What the preview stored under `key`; undefined when nothing is.
function readPreview(key) {
  const text = localStorage.getItem(key);
  return text === null ? undefined : JSON.parse(text);
}

// Answers the way the bridge does, with a promise: a full or refused local
// storage is a failed save, not an exception at the caller.
function writePreview(key, value) {
  return new Promise((resolve) => {
    localStorage.setItem(key, JSON.stringify(value));
    resolve(null);
  });
}

// The settings as stored, not yet checked; null when nothing is stored.
export function readSettings() {
  if (desktopMode) return invoke('get_config');
  return new Promise((resolve) => resolve(readPreview(SETTINGS_KEY) ?? null));
}

export function writeSettings(config) {
  if (desktopMode) return invoke('save_config', { config });
  return writePreview(SETTINGS_KEY, config);
}

// The stored list, empty when nothing is stored yet.
export async function readCharacters() {
  if (desktopMode) {
    const answer = await invoke('get_characters');
    if (answer === null || answer === undefined) return [];
    if (!Array.isArray(answer)) throw new Error('get_characters did not answer with a list');
    return answer;
  }
  const parsed = readPreview(CHARACTERS_KEY);
  if (parsed === undefined) return [];
  if (!Array.isArray(parsed)) throw new Error('stored characters are not a list');
  return parsed;
}

// A copy is sent, so later edits cannot reach a save still being delivered.
export function writeCharacters(characters) {
  if (desktopMode) {
    return invoke('save_characters', { characters: characters.map((c) => ({ ...c })) });
  }
  return writePreview(CHARACTERS_KEY, characters.map(({ password, passwordHash, ...rest }) => rest));
}
