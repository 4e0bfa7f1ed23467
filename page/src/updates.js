import { desktopMode, invoke, errorText } from './bridge.js';
import { log, logError } from './log.js';
import { state } from './state.js';
import { showMessage } from './dialogs.js';
import {
  setStatus,
  setStatusLoading,
  showProgress,
  hideProgress,
  refreshVersionText,
  previewProgress,
  setProgressVisible,
} from './status.js';
import { hideContextMenu } from './menu.js';
import { holdPlay, offerPlay } from './play-button.js';
import { byId } from './dom.js';

const checkButton = () => byId('checkUpdatesButton');

let running = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmpty = (v) => typeof v === 'string' && v !== '';

// A missing answer object is treated like a failed command: the sequence
// cannot know what to do next, so it gives up and lets the user play.
function requireObject(answer, command) {
  if (!isObject(answer)) throw new Error(`${command} returned no result object`);
  return answer;
}

// Runs the launcher, client and cache checks in turn. Only one sequence runs
// at a time; a request while one runs just says so.
export async function runUpdateCheck(manual) {
  if (running) {
    setStatus('Update check already in progress...');
    return;
  }
  running = true;
  holdPlay();
  checkButton().disabled = true;
  checkButton().textContent = 'Checking...';
  setStatus(manual ? 'Manual update check...' : 'Checking for updates...');
  setStatusLoading(true);

  try {
    if (desktopMode) {
      await desktopSequence(manual);
    } else {
      try {
        await previewSimulation();
        if (manual) setStatus('Preview mode — simulated update check complete');
      } catch (err) {
        failedCheck(err);
      }
    }
  } finally {
    setStatusLoading(false);
    running = false;
    checkButton().disabled = false;
    checkButton().textContent = 'Check for Updates';
  }
}

function failedCheck(err) {
  setStatus('Update check failed - Ready to play anyway');
  offerPlay();
  logError('Update check failed', err);
}

async function desktopSequence(manual) {
  try {
    try {
      const version = await invoke('get_launcher_version');
      if (nonEmpty(version)) state.launcherVersion = version;
    } catch (err) {
      console.warn('get_launcher_version failed:', err);
    }
    refreshVersionText();

    setStatus('Checking for launcher updates...');
    const launcher = requireObject(await invoke('check_launcher_updates'), 'check_launcher_updates');
    if (nonEmpty(launcher.currentVersion)) {
      state.launcherVersion = launcher.currentVersion;
      refreshVersionText();
    }

    if (launcher.updateAvailable === true) {
      const goOn = await launcherUpdate(launcher);
      if (!goOn) return;
    } else {
      const remote = nonEmpty(launcher.latestVersion) ? launcher.latestVersion : '?';
      await log(`Launcher up to date or no valid package (local=${state.launcherVersion}, remote=${remote})`);
      if (manual) setStatus(`Launcher v${state.launcherVersion} is up to date`);
    }

    setStatus('Checking for client updates...');
    const client = requireObject(await invoke('check_for_updates'), 'check_for_updates');
    const downloadError = client.updateAvailable === true ? await clientDownload(client) : null;
    if (downloadError !== null) {
      // The offered version never arrived: name the one still installed, or
      // none when there is no usable client.
      state.clientVersion = nonEmpty(client.currentVersion) ? client.currentVersion : '';
      refreshVersionText();
    } else if (nonEmpty(client.version)) {
      state.clientVersion = client.version;
      refreshVersionText();
    }

    await cacheStep();

    // A failed download stays the last word: "Ready to play!" would hide
    // that the client is missing or out of date. Play stays available for
    // an older client that may still be in place.
    if (downloadError !== null) setStatus(`Download failed: ${downloadError}`);
    else setStatus(manual ? 'All updates checked — Ready to play!' : 'Ready to play!');
    offerPlay();
  } catch (err) {
    failedCheck(err);
  }
}

// Returns whether the sequence should continue with the game files.
async function launcherUpdate(info) {
  setStatus(`Updating launcher to v${info.latestVersion}...`);
  showProgress();
  try {
    // On success the back end starts the installer and ends the launcher
    // while this call is still outstanding.
    await invoke('download_launcher_update', { updateInfo: info });
    setStatus('Installing launcher update...');
    return false;
  } catch (err) {
    hideProgress();
    const text = errorText(err);
    await log(`Launcher update failed: ${text}`, 'ERROR');
    if (info.mandatory === true) {
      setStatus('Launcher update required — please try again');
      await showMessage(
        `A required launcher update (v${info.latestVersion}) could not be installed.\n\n${text}`,
        'Launcher Update Required',
      );
      return false;
    }
    setStatus('Launcher update skipped — checking game files...');
    return true;
  }
}

// Returns the failure text, or null when the client is in place.
async function clientDownload(info) {
  setStatus('Downloading update...');
  showProgress();
  try {
    await invoke('download_update', { updateInfo: info });
    setStatus('Update complete - Ready to play!');
    hideProgress();
    offerPlay();
    return null;
  } catch (err) {
    const text = errorText(err);
    setStatus(`Download failed: ${text}`);
    hideProgress();
    await logError('Client download failed', text);
    return text;
  }
}

// The cache is a convenience: its failures never stop the sequence and are
// never shown to the player.
async function cacheStep() {
  setStatus('Checking for cache updates...');
  try {
    const cache = await invoke('check_cache_updates');
    if (isObject(cache) && cache.updateAvailable === true) {
      setStatus('Downloading game cache...');
      showProgress();
      await invoke('download_cache');
      hideProgress();
    }
  } catch (err) {
    hideProgress();
    await logError('Cache update failed', err);
  }
}

async function previewSimulation() {
  await sleep(1500);
  if (Math.random() < 0.3) {
    setStatus('Downloading update...');
    await simulatedDownload();
    setStatus('Update complete - Ready to play!');
  } else {
    setStatus('Ready to play!');
  }
  offerPlay();
}

async function simulatedDownload() {
  setProgressVisible(true);
  for (let p = 0; p <= 100; p += 2) {
    const speed = (50 + Math.random() * 100).toFixed(2);
    const eta = Math.ceil((100 - p) / 4);
    // Numbers keep their units on the same line, as in the real details.
    previewProgress(p, `${p}% - ${speed}\u00a0KB/s - ETA:\u00a0${eta}s`);
    await sleep(50);
  }
  setProgressVisible(false);
}

export function wireUpdateButton() {
  checkButton().addEventListener('click', () => {
    hideContextMenu();
    runUpdateCheck(true);
  });
}
