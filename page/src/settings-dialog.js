import { DEFAULT_SETTINGS, loadSettings, saveSettings, settingsInControls, showInControls } from './settings.js';
import { logError } from './log.js';
import { byId } from './dom.js';
import { registerModal, openModal, closeModal, closeOnBackdropClick } from './modal.js';
import { showConfirm } from './dialogs.js';
import { runRepair } from './repair.js';
import { wireFolderButtons } from './folders.js';

// The dialog edits the controls in place and never refills them on opening:
// what the user left in them is still there next time, until Save, Cancel or
// a reload of the page.

const open = () => openModal(byId('settingsModal'));
// The ✕, the backdrop and Escape: closed without saving or reloading.
const close = () => closeModal(byId('settingsModal'));

function showDelay() {
  byId('closeDelayValue').textContent = byId('closeDelay').value;
}

const resetToDefault = () => showInControls(DEFAULT_SETTINGS);

async function save() {
  try {
    await saveSettings(settingsInControls());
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

const REPAIR_QUESTION =
  'Download the game client and the game cache again and put them back in the game folder? ' +
  'Your characters, settings and other files in the game folder are kept.';

// Asked over the dialog; a yes closes it so the player sees the repair's
// progress in the status area.
async function askForRepair() {
  if (!(await showConfirm(REPAIR_QUESTION, 'Repair game files', 'Repair'))) return;
  close();
  await runRepair();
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
  byId(tab.dataset.tab === 'general' ? 'generalTab' : 'whatsNewTab').classList.add('active');
}

export function wireSettingsDialog() {
  byId('settingsButton').addEventListener('click', (e) => {
    e.preventDefault();
    open();
  });
  byId('closeDelay').addEventListener('input', showDelay);
  byId('closeDelay').addEventListener('change', showDelay);
  byId('resetSettings').addEventListener('click', resetToDefault);
  byId('saveSettings').addEventListener('click', save);
  byId('cancelSettings').addEventListener('click', cancel);
  byId('closeSettings').addEventListener('click', close);
  byId('repairGameFiles').addEventListener('click', askForRepair);
  wireFolderButtons();

  const modal = byId('settingsModal');
  registerModal(modal, { onEscape: close });
  // A slider dragged and let go outside the box leaves it open.
  closeOnBackdropClick(modal, close);

  for (const tab of modal.querySelectorAll('.settings-tab')) {
    tab.addEventListener('click', () => chooseTab(tab));
  }
}
