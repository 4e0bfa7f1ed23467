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
// checked: that one is not the player's to turn off.
function settingsFrom(raw) {
  return {
    closeOnLaunch: raw.closeOnLaunch === true,
    autoUpdate: true,
    closeDelay: Number.isInteger(raw.closeDelay) ? raw.closeDelay : DEFAULT_SETTINGS.closeDelay,
  };
}

export function showInControls(settings) {
  byId('closeOnLaunch').checked = settings.closeOnLaunch === true;
  byId('closeDelay').value = String(settings.closeDelay);
  byId('closeDelayValue').textContent = String(settings.closeDelay);
}

export function settingsInControls() {
  return settingsFrom({
    closeOnLaunch: byId('closeOnLaunch').checked,
    closeDelay: Number.parseInt(byId('closeDelay').value, 10),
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
