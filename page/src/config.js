import { desktopMode, invoke } from './bridge.js';
import { state } from './state.js';
import { logError } from './log.js';

export const PREVIEW_KEY = 'launcher_config';

function applyToControls(settings) {
  document.getElementById('closeOnLaunch').checked = settings.closeOnLaunch === true;
  document.getElementById('closeDelay').value = String(settings.closeDelay);
  document.getElementById('closeDelayValue').textContent = String(settings.closeDelay);
}

// Loads the settings into the page state and the settings controls. On any
// failure the defaults stay, with the controls as the page loaded them.
export async function loadSettings() {
  try {
    let loaded = null;
    if (desktopMode) {
      loaded = await invoke('get_config');
    } else {
      const text = localStorage.getItem(PREVIEW_KEY);
      if (text !== null) loaded = JSON.parse(text);
    }
    // Nothing stored yet: the controls still show the settings in force, so
    // that Cancel in the settings dialog undoes unsaved edits.
    if (loaded === null) {
      applyToControls(state.settings);
      return;
    }
    if (typeof loaded !== 'object') throw new Error('settings are not an object');
    state.settings = {
      closeOnLaunch: loaded.closeOnLaunch === true,
      autoUpdate: true,
      closeDelay: Number.isInteger(loaded.closeDelay) ? loaded.closeDelay : 5,
    };
    applyToControls(state.settings);
  } catch (err) {
    await logError('Loading settings failed', err);
  }
}
