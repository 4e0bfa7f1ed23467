import { logError } from './log.js';
import { byId } from './dom.js';
import { readSettings, writeSettings } from './storage.js';

// The launcher's settings: their defaults, the ones in force, how they are
// loaded and how they are saved, side by side, so that a field cannot be
// added to one way and forgotten in the other.

export const DEFAULT_SETTINGS = Object.freeze({ closeOnLaunch: false, autoUpdate: true, closeDelay: 5 });

let current = { ...DEFAULT_SETTINGS };

// The settings in force for the life of the page (until a save or a load).
export const currentSettings = () => current;

// Whatever is stored or typed, in the stored field order. Updates are always
// checked: that one is not the player's to turn off. The character Play was
// last set to rides along once there is one; older settings have none.
function settingsFrom(raw) {
  const settings = {
    closeOnLaunch: raw.closeOnLaunch === true,
    autoUpdate: true,
    closeDelay: Number.isInteger(raw.closeDelay) ? raw.closeDelay : DEFAULT_SETTINGS.closeDelay,
  };
  if (typeof raw.selectedCharacter === 'string' && raw.selectedCharacter !== '') {
    settings.selectedCharacter = raw.selectedCharacter;
  }
  return settings;
}

export function showInControls(settings) {
  byId('closeOnLaunch').checked = settings.closeOnLaunch === true;
  byId('closeDelay').value = String(settings.closeDelay);
  byId('closeDelayValue').textContent = String(settings.closeDelay);
}

// The dialog's values; the remembered character is not the dialog's and stays.
export function settingsInControls() {
  return settingsFrom({
    closeOnLaunch: byId('closeOnLaunch').checked,
    closeDelay: Number.parseInt(byId('closeDelay').value, 10),
    selectedCharacter: current.selectedCharacter,
  });
}

// Loads the settings into the page and the settings controls. On any
// failure the settings in force stay, with the controls as they were.
export async function loadSettings() {
  try {
    const loaded = await readSettings();
    // Nothing stored yet: the controls still show the settings in force, so
    // that Cancel in the settings dialog undoes unsaved edits.
    if (loaded === null) {
      showInControls(current);
      return;
    }
    if (typeof loaded !== 'object') throw new Error('settings are not an object');
    current = settingsFrom(loaded);
    showInControls(current);
  } catch (err) {
    await logError('Loading settings failed', err);
  }
}

// The new values rule from now on, even when storing them fails: the player
// asked for them, and the next start reads whatever did get stored.
export function saveSettings(settings) {
  current = settings;
  return writeSettings(settings);
}

// Remembers the character Play is set to, for the next start; the settings
// in force are stored with it.
export function rememberSelectedCharacter(id) {
  if (current.selectedCharacter === String(id)) return Promise.resolve(null);
  return saveSettings(settingsFrom({ ...current, selectedCharacter: String(id) }));
}
