import { desktopMode, invoke, errorText } from './bridge.js';
import { log, logError } from './log.js';
import { state } from './state.js';
import { showMessage, showConfirm } from './dialogs.js';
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
import { holdGame, releaseGame } from './play-button.js';
import { byId, setShown } from './dom.js';
import { withWayOut } from './way-out.js';

// The buttons that start a sequence; none of them works while one runs.
const SEQUENCE_BUTTONS = ['checkUpdatesButton', 'repairGameFiles'];
const checkButton = () => byId('checkUpdatesButton');
const cancelButton = () => byId('cancelDownloadButton');

// What the back end's client and cache downloads fail with when the player
// cancelled them.
export const CANCELLED = 'Download cancelled';

// How long the start-up waits for the site before it offers the installed
// client instead. A site that accepts connections and never answers would
// otherwise hold Play for the time-outs of every check in turn.
const SITE_PATIENCE_MS = 10000;
const SITE_SILENT = 'The game site is not answering — you can play the installed client';

let running = false;
// From the page's start until the start-up's update check has ended.
let startingUp = true;
// The installed client was offered because the site kept silent: the
// start-up's check goes on without holding the game, and its "Checking
// for ..." texts would only hide why Play is enabled.
let offeredInstalled = false;
// A download is under way: the site is answering.
let downloading = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmpty = (v) => typeof v === 'string' && v !== '';

// A missing answer object is treated like a failed command: the sequence
// cannot know what to do next, so it gives up and lets the user play.
function requireObject(answer, command) {
  if (!isObject(answer)) throw new Error(`${command} returned no result object`);
  return answer;
}

export const updateSequenceRunning = () => running;

// What the sequence is waiting for, as opposed to what came of it.
function checkingStatus(text) {
  if (!offeredInstalled) setStatus(text);
}

// The update check and the repair: one at a time; a request while one runs
// just says so. `body` does the work; the buttons, the pulse and the guard
// are taken care of here, whatever happens in it.
export async function runSequence(firstStatus, body) {
  if (running) {
    setStatus('Update check already in progress...');
    return;
  }
  running = true;
  // A failed mandatory launcher update holds the game until a check
  // decides again.
  releaseGame('required');
  if (!offeredInstalled) holdGame('check');
  for (const id of SEQUENCE_BUTTONS) byId(id).disabled = true;
  checkButton().textContent = 'Checking...';
  checkingStatus(firstStatus);
  setStatusLoading(true);
  try {
    await body();
  } finally {
    setStatusLoading(false);
    running = false;
    for (const id of SEQUENCE_BUTTONS) byId(id).disabled = false;
    checkButton().textContent = 'Check for Updates';
  }
}

// Runs the launcher, client and cache checks in turn.
export async function runUpdateCheck(manual) {
  await runSequence(manual ? 'Manual update check...' : 'Checking for updates...', async () => {
    if (desktopMode) {
      await desktopSequence(manual);
      return;
    }
    try {
      await previewSimulation();
      if (manual) setStatus('Preview mode — simulated update check complete');
    } catch (err) {
      failedCheck(err);
    }
  });
}

// The start-up's check: its end is the site's last chance to have answered
// before the offer of the installed client no longer applies.
export async function runStartupCheck() {
  try {
    await runUpdateCheck(false);
  } finally {
    startingUp = false;
    offeredInstalled = false;
  }
}

// Called once, as the page starts.
export function watchForSilentSite() {
  if (desktopMode) setTimeout(offerInstalledClient, SITE_PATIENCE_MS);
}

// The start-up still waits for the site to answer a check (not a download,
// which is the site answering), and nothing but that holds the game.
const waitingForSite = () =>
  startingUp && !downloading && state.gameHolds.size === 1 && state.gameHolds.has('check');

async function offerInstalledClient() {
  if (!waitingForSite()) return;
  let client;
  try {
    // From the disk alone: it answers at once whatever the site does.
    client = await invoke('get_installed_client');
  } catch (err) {
    await logError('Looking for the installed client failed', err);
    return;
  }
  if (!isObject(client) || client.installed !== true || !waitingForSite()) return;
  offeredInstalled = true;
  if (nonEmpty(client.version) && state.clientVersion === '') {
    state.clientVersion = client.version;
    refreshVersionText();
  }
  setStatus(SITE_SILENT);
  releaseGame('check');
  await log(SITE_SILENT);
}

function failedCheck(err) {
  setStatus(withWayOut('Update check failed - Ready to play anyway', errorText(err)));
  releaseGame('check');
  logError('Update check failed', err);
}

// The length of the client archive on offer, where the check names it.
const clientSize = (info) => (isObject(info) && isObject(info.file) ? info.file.size : undefined);

// Every failure of the game files stays in view, one line each, with what
// the player can do about it below it; a download the player cancelled says
// just that.
export const failureLines = (clientError, cacheError, clientInfo) =>
  [
    clientError === null
      ? null
      : clientError === CANCELLED
        ? CANCELLED
        : withWayOut(`Download failed: ${clientError}`, clientError, { neededBytes: clientSize(clientInfo) }),
    cacheError === null
      ? null
      : cacheError === CANCELLED
        ? CANCELLED
        : withWayOut(`Cache update failed: ${cacheError}`, cacheError),
  ].filter((line) => line !== null);

// Cancel is offered while the client or the cache downloads (a launcher
// update is not the player's to stop half-way); pressed, it waits for the
// download to end.
function offerCancel(on) {
  cancelButton().disabled = false;
  setShown(cancelButton(), on);
}

function cancelDownload() {
  cancelButton().disabled = true;
  invoke('cancel_download').catch((err) => {
    cancelButton().disabled = false;
    logError('Cancelling the download failed', err);
  });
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

    checkingStatus('Checking for launcher updates...');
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
      if (manual) checkingStatus(`Launcher v${state.launcherVersion} is up to date`);
    }

    checkingStatus('Checking for client updates...');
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

    // A cancelled client download stops the sequence's downloads there.
    const cacheError = downloadError === CANCELLED ? null : await cacheStep();

    // A failure stays the last word: "Ready to play!" would hide that the
    // client or the cache is missing or out of date. Play stays available
    // for what may still be in place.
    const failures = failureLines(downloadError, cacheError, client);
    if (failures.length > 0) setStatus(failures.join('\n'));
    else setStatus(manual ? 'All updates checked — Ready to play!' : 'Ready to play!');
    releaseGame('check');
  } catch (err) {
    failedCheck(err);
  }
}

// What an optional update brings, for the player to decide on.
function updateOffer(info) {
  const have = nonEmpty(info.currentVersion) ? info.currentVersion : state.launcherVersion;
  const changes = typeof info.changelog === 'string' && info.changelog.trim() !== '' ? info.changelog.trim() : 'No changes listed.';
  return `Launcher v${info.latestVersion} is available (you have v${have}).\n\nWhat's new:\n${changes}`;
}

// The back end ends the launcher once the installer has started, without
// answering: the whole download is the last word the page gets, so the
// window says what comes next before it goes.
export function onLauncherProgress(event) {
  const p = Number(((event && event.payload) || {}).percentage);
  if (installingLauncher && Number.isFinite(p) && p >= 100) setStatus('Installing launcher update…');
}

let installingLauncher = false;

// Returns whether the sequence should continue with the game files.
async function launcherUpdate(info) {
  // An optional update asks first; "Later" goes on as after a skipped one.
  if (info.mandatory !== true) {
    const now = await showConfirm(updateOffer(info), 'Launcher Update Available', 'Update now', 'Later');
    if (!now) {
      await log(`Launcher update to v${info.latestVersion} postponed`);
      setStatus('Launcher update skipped — checking game files...');
      return true;
    }
  }
  setStatus(`Updating launcher to v${info.latestVersion}...`);
  installingLauncher = true;
  showProgress();
  holdGame('launcher');
  downloading = true;
  try {
    // On success the back end starts the installer and ends the launcher
    // while this call is still outstanding.
    await invoke('download_launcher_update', { updateInfo: info });
    setStatus('Installing launcher update...');
    return false;
  } catch (err) {
    hideProgress();
    const text = errorText(err);
    if (info.mandatory === true) holdGame('required');
    releaseGame('launcher');
    await log(`Launcher update failed: ${text}`, 'ERROR');
    if (info.mandatory === true) {
      setStatus(withWayOut('Launcher update required — please try again', text, { neededBytes: info.size }));
      await showMessage(
        `A required launcher update (v${info.latestVersion}) could not be installed.\n\n${text}`,
        'Launcher Update Required',
      );
      return false;
    }
    setStatus('Launcher update skipped — checking game files...');
    return true;
  } finally {
    downloading = false;
    installingLauncher = false;
  }
}

// Returns the failure text, or null when the client is in place.
export async function clientDownload(info) {
  setStatus('Downloading update...');
  showProgress();
  offerCancel(true);
  holdGame('download');
  downloading = true;
  try {
    await invoke('download_update', { updateInfo: info });
    setStatus('Update complete - Ready to play!');
    hideProgress();
    releaseGame('check');
    return null;
  } catch (err) {
    const text = errorText(err);
    setStatus(failureLines(text, null, info)[0]);
    hideProgress();
    await logError('Client download failed', text);
    return text;
  } finally {
    offerCancel(false);
    downloading = false;
    releaseGame('download');
  }
}

// Returns the failure text, or null when the cache is current.
async function cacheStep() {
  checkingStatus('Checking for cache updates...');
  let cache;
  try {
    cache = await invoke('check_cache_updates');
  } catch (err) {
    await logError('Cache update failed', err);
    return errorText(err);
  }
  return isObject(cache) && cache.updateAvailable === true ? cacheDownload() : null;
}

// Returns the failure text, or null when the cache is unpacked.
export async function cacheDownload() {
  setStatus('Downloading game cache...');
  showProgress();
  offerCancel(true);
  downloading = true;
  try {
    await invoke('download_cache');
    hideProgress();
    return null;
  } catch (err) {
    hideProgress();
    await logError('Cache update failed', err);
    return errorText(err);
  } finally {
    offerCancel(false);
    downloading = false;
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
  releaseGame('check');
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
  cancelButton().addEventListener('click', cancelDownload);
}
