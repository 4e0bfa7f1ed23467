// crypto-js comes first so it leads the bundle; the legacy password reader
// is its only user.
import 'crypto-js';
import { desktopMode, listen } from './bridge.js';
import { log, logError } from './log.js';
import { onDownloadProgress } from './status.js';
import { loadSettings } from './settings.js';
import { loadCharacters, redrawCharacterViews, wireCharacterViews } from './characters.js';
import { runUpdateCheck, runStartupCheck, watchForSilentSite, wireUpdateButton, onLauncherProgress } from './updates.js';
import { wirePlayButtons, onClientExited, onClientEnded } from './play.js';
import { wireContextMenu } from './menu.js';
import { hideWindowButtonsInPreview, wireWindowButtons } from './window-controls.js';
import { loadNewsCards } from './news.js';
import { wireSettingsDialog } from './settings-dialog.js';
import { wireSiteLinks } from './links.js';
import { watchAttention } from './quiet.js';
import { desktopActionHandler } from './desktop-actions.js';

function wireHandlers() {
  wirePlayButtons();
  wireUpdateButton();
  wireCharacterViews();
  wireContextMenu(() => runUpdateCheck(true));
  wireWindowButtons();
  wireSettingsDialog();
  wireSiteLinks();
}

async function start() {
  await log('=== Razoriv Launcher Starting ===');
  await log(`Launcher bridge present: ${desktopMode}`);
  await log(`User Agent: ${navigator.userAgent}`);

  await log('Loading configuration...');
  await loadSettings();

  await log('Loading characters...');
  await loadCharacters();
  redrawCharacterViews();

  await log('Setting up event listeners...');
  wireHandlers();

  await log('Fetching recent updates...');
  try {
    await loadNewsCards();
  } catch (err) {
    await logError('Loading news failed', err);
  }

  await log('Checking for launcher updates...');
  await runStartupCheck();

  await log('=== Launcher Initialization Complete ===');
}

function subscribe(eventName, handler) {
  const failed = (err) => logError(`Subscribing to ${eventName} failed`, err);
  try {
    Promise.resolve(listen(eventName, handler)).catch(failed);
  } catch (err) {
    failed(err);
  }
}

watchAttention();
hideWindowButtonsInPreview();
// Counted from the page's start: the news is the site's first chance to answer.
watchForSilentSite();
if (desktopMode) {
  subscribe('download-progress', onDownloadProgress);
  subscribe('download-progress', onLauncherProgress);
  // A client that ends within its first seconds: the launch failed after all.
  subscribe('client-exited', onClientExited);
  // Any other end of a client Play started, however long after the start.
  subscribe('client-ended', onClientEnded);
}
const startedUp = start();
if (desktopMode) subscribe('desktop-action', desktopActionHandler(startedUp.catch(() => undefined)));
