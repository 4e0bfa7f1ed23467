import { desktopMode, invoke } from './bridge.js';
import { state } from './state.js';
import { loadSettings, PREVIEW_KEY } from './config.js';
import { logError } from './log.js';
import { registerModal, openModal, closeModal } from './modal.js';

// The dialog edits the controls in place and never refills them on opening:
// what the user left in them is still there next time, until Save, Cancel or
// a reload of the page.

const $ = (id) => document.getElementById(id);

const open = () => openModal($('settingsModal'));
// The ✕, the backdrop and Escape: closed without saving or reloading.
const close = () => closeModal($('settingsModal'));

function showDelay() {
  $('closeDelayValue').textContent = $('closeDelay').value;
}

function resetToDefault() {
  $('closeOnLaunch').checked = false;
  $('closeDelay').value = '5';
  $('closeDelayValue').textContent = '5';
}

// The new values rule from now on, even when storing them fails: the user
// asked for them, and the next start reads whatever did get stored.
async function save() {
  const config = {
    closeOnLaunch: $('closeOnLaunch').checked,
    autoUpdate: true,
    closeDelay: Number.parseInt($('closeDelay').value, 10),
  };
  state.settings = config;
  try {
    if (desktopMode) await invoke('save_config', { config });
    else localStorage.setItem(PREVIEW_KEY, JSON.stringify(config));
  } catch (err) {
    // Not waited for: the dialog closes at once whatever the log does.
    logError('Saving settings failed', err);
  } finally {
    close();
  }
}

async function cancel() {
  close();
  await loadSettings();
}

function chooseTab(tab) {
  for (const el of document.querySelectorAll('#settingsModal .settings-tab, #settingsModal .settings-tab-content')) {
    el.classList.remove('active');
  }
  for (const other of document.querySelectorAll('#settingsModal .settings-tab')) {
    other.setAttribute('aria-selected', 'false');
  }
  tab.classList.add('active');
  tab.setAttribute('aria-selected', 'true');
  $(tab.dataset.tab === 'general' ? 'generalTab' : 'whatsNewTab').classList.add('active');
}

export function wireSettingsDialog() {
  $('settingsButton').addEventListener('click', (e) => {
    e.preventDefault();
    open();
  });
  $('closeDelay').addEventListener('input', showDelay);
  $('closeDelay').addEventListener('change', showDelay);
  $('resetSettings').addEventListener('click', resetToDefault);
  $('saveSettings').addEventListener('click', save);
  $('cancelSettings').addEventListener('click', cancel);
  $('closeSettings').addEventListener('click', close);

  // Only a click that both starts and ends on the backdrop closes the dialog:
  // dragging the slider and letting go outside the box must not.
  const modal = $('settingsModal');
  registerModal(modal, { onEscape: close });
  let pressedOnBackdrop = false;
  modal.addEventListener('mousedown', (e) => {
    pressedOnBackdrop = e.target === modal;
  });
  modal.addEventListener('click', (e) => {
    if (e.target === modal && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });

  for (const tab of modal.querySelectorAll('.settings-tab')) {
    tab.addEventListener('click', () => chooseTab(tab));
  }
}
