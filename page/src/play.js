import { desktopMode, invoke, errorText, closeWindow } from './bridge.js';
import { state } from './state.js';
import { currentSettings } from './settings.js';
import { byId } from './dom.js';
import {
  wirePlayButton,
  isLaunching,
  playReady,
  showLaunched,
  redrawLaunchButtons,
  clientStarted,
  clientEnded,
  gameRunning,
} from './play-button.js';
import { log, logError } from './log.js';
import { setStatus } from './status.js';
import { showMessage, showConfirm } from './dialogs.js';
import { selectedCharacter, quickPlayCharacters, plainPassword, redrawQuickPlayButton } from './characters.js';
import { gameStarted, gameEnded } from './quiet.js';
import { runUpdateCheck, updateSequenceRunning } from './updates.js';
import { withWayOut } from './way-out.js';
import { openLogFolder } from './folders.js';

// The way out of a game that ended at its start: its own words are in
// client-launch.log, in the launcher data folder.
const OPEN_LOG_FOLDER = { label: 'Open log folder', run: openLogFolder };

const RE_ENABLE_MS = 2000;

// The back end's answers for a client.jar that is missing or fails the
// archive test. Both tell the player to press Play to download it: the
// update check is what downloads it, so Play runs that instead.
const NO_USABLE_CLIENT = [
  'Client JAR not found. Click Play to download the client first.',
  'Client JAR is corrupt (likely a failed download). Click Play to re-download the client.',
];

// "Ready to play!" after a launch, unless an update sequence runs: its own
// texts say what it is doing and how it ended.
function readyAgain() {
  if (!updateSequenceRunning()) setStatus('Ready to play!');
}

const quickPlayButton = () => byId('quickPlayButton');

// The launch's pending timers, so that a client found dead at start can
// stop them from announcing "Ready to play!" or closing the window.
const timers = { reenable: null, tick: null, close: null };

// Counts down the saved delay in the status line, then closes the window,
// which ends the launcher while the game keeps running. No new launch may
// start meanwhile: both launch buttons stay disabled until the window goes.
//
// The countdown offers a Cancel: the window then stays, and the launch
// ends as it would without close-on-launch (`whenOver`, RE_ENABLE_MS after
// the launch, or at once when that time has passed).
function startCloseCountdown(whenOver) {
  state.closing = true;
  redrawLaunchButtons();
  const launchedAt = Date.now();
  const cancel = {
    label: 'Cancel',
    run: () => {
      clearInterval(timers.tick);
      clearTimeout(timers.close);
      state.closing = false;
      redrawLaunchButtons();
      setStatus('Closing cancelled');
      log('Closing cancelled');
      timers.reenable = setTimeout(whenOver, Math.max(0, RE_ENABLE_MS - (Date.now() - launchedAt)));
    },
  };
  const delay = currentSettings().closeDelay;
  let counter = delay;
  setStatus(`Closing in ${delay} seconds...`, cancel);
  timers.tick = setInterval(() => {
    counter -= 1;
    if (counter > 0) setStatus(`Closing in ${counter} seconds...`, cancel);
    else clearInterval(timers.tick);
  }, 1000);
  timers.close = setTimeout(() => {
    closeWindow().catch((err) => logError('Closing the window failed', err));
  }, delay * 1000);
}

// The back end's watcher looks once, two seconds after the start, and reports
// a client that has already ended. Such a launch failed, whatever the status
// line said a moment ago.
function earlyEndText(payload) {
  if (Number.isInteger(payload.status) && payload.status !== 0) {
    return `Client exited with status ${payload.status} — see client-launch.log`;
  }
  if (Number.isInteger(payload.signal)) {
    return `Client was ended by signal ${payload.signal} — see client-launch.log`;
  }
  return null;
}

export function onClientExited(event) {
  const payload = (event && event.payload) || {};
  const text = earlyEndText(payload);
  if (text === null) return;
  // This client's end: the watcher tells of it here instead of "client-ended".
  clientEnded();
  clearTimeout(timers.reenable);
  clearInterval(timers.tick);
  gameEnded();
  // The window stays open: closing it would take the failure with it.
  if (state.closing) {
    clearTimeout(timers.close);
    state.closing = false;
    redrawQuickPlayButton();
  }
  // Once the button is back, it is left to whoever holds it now (an update
  // check may have taken it meanwhile).
  if (isLaunching()) playReady();
  setStatus(`Launch failed: ${text}`, OPEN_LOG_FOLDER);
  log(`Launch failed: ${text}`, 'ERROR');
}

// Every other end of a client Play started, early or hours later: the game
// is no longer running (unless another client still is).
export function onClientEnded(event) {
  const payload = (event && event.payload) || {};
  clientEnded();
  if (!gameRunning()) gameEnded();
  let how = 'Client ended';
  if (Number.isInteger(payload.status)) how = `Client exited with status ${payload.status}`;
  else if (Number.isInteger(payload.signal)) how = `Client was ended by signal ${payload.signal}`;
  log(how);
}

const askAnother = () =>
  showConfirm('The game is already running. Start another client?', 'Play', 'Start');

// Runs once the Play button has been taken for the launch.
async function launchSelected() {
  const character = selectedCharacter();

  if (!desktopMode) {
    const who = character ? `Character: ${character.username}` : 'No character selected';
    await showMessage(
      'In browser preview mode.\n\n' +
        'In the desktop app, this would launch the client.\n' +
        `${who}\n\n` +
        `Close delay: ${currentSettings().closeDelay} seconds`,
      'Preview Mode',
    );
    playReady();
    return;
  }

  try {
    await invoke('launch_client', {
      username: character ? String(character.username) : '',
      password: plainPassword(character),
    });
  } catch (err) {
    playReady();
    logError('Launch failed', err);
    if (NO_USABLE_CLIENT.includes(errorText(err))) runUpdateCheck(false);
    else setStatus(withWayOut(`Launch failed: ${errorText(err)}`, errorText(err)));
    return;
  }

  showLaunched();
  clientStarted();
  setStatus('Client launched successfully');
  gameStarted();
  const over = () => {
    playReady();
    readyAgain();
  };
  if (currentSettings().closeOnLaunch) {
    startCloseCountdown(over);
  } else {
    timers.reenable = setTimeout(over, RE_ENABLE_MS);
  }
}

// The button belongs to the launch from the click until its outcome, and to
// the close countdown after it: redrawing the character views meanwhile
// (the character dialog does) must not hand it back. Once the launch is
// over, the button is as the marks and the update sequence say.
function quickPlayDone() {
  state.quickLaunching = false;
  redrawQuickPlayButton();
}

async function onQuickPlay() {
  state.quickLaunching = true;
  quickPlayButton().disabled = true;
  const marked = quickPlayCharacters();

  if (!desktopMode) {
    await showMessage(
      'In browser preview mode.\n\n' +
        `In the desktop app, this would launch ${marked.length} client(s) with Quick Play:\n` +
        `${marked.map((c) => c.username).join(', ')}\n\n` +
        'Each with their own credentials.',
      'Preview Mode',
    );
    quickPlayDone();
    return;
  }

  if (marked.length === 0) {
    await showMessage('No characters with Quick Play enabled', 'Quick Play');
    quickPlayDone();
    return;
  }

  const credentials = marked.map((c) => ({ username: String(c.username), password: plainPassword(c) }));
  try {
    await invoke('launch_quick_play', { credentials });
  } catch (err) {
    setStatus(withWayOut(`Quick Play launch failed: ${errorText(err)}`, errorText(err)));
    quickPlayDone();
    logError('Quick Play launch failed', err);
    return;
  }

  const n = credentials.length;
  setStatus(`Launched ${n} client${n > 1 ? 's' : ''} with Quick Play`);
  gameStarted();
  const over = () => {
    quickPlayDone();
    readyAgain();
  };
  if (currentSettings().closeOnLaunch) {
    startCloseCountdown(over);
  } else {
    setTimeout(over, RE_ENABLE_MS);
  }
}

export function wirePlayButtons() {
  wirePlayButton(launchSelected, askAnother);
  quickPlayButton().addEventListener('click', onQuickPlay);
}
