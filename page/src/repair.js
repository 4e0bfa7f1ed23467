import { desktopMode, invoke, errorText } from './bridge.js';
import { log, logError } from './log.js';
import { state } from './state.js';
import { showMessage } from './dialogs.js';
import { setStatus, refreshVersionText } from './status.js';
import { releaseGame } from './play-button.js';
import { runSequence, clientDownload, cacheDownload, failureLines, CANCELLED } from './updates.js';

const nonEmpty = (v) => typeof v === 'string' && v !== '';

// The client from the site's file entry, whatever the versions say: the
// back end downloads what it is handed and checks its digest.
let repairInfo = null;

async function repairClient() {
  repairInfo = null;
  let info;
  try {
    info = await invoke('check_for_updates');
    if (info === null || typeof info !== 'object') throw new Error('check_for_updates returned no result object');
  } catch (err) {
    await logError('Client download failed', err);
    return errorText(err);
  }
  repairInfo = info;
  const failure = await clientDownload(info);
  if (failure === null && nonEmpty(info.version)) {
    state.clientVersion = info.version;
    refreshVersionText();
  }
  return failure;
}

// Downloads the client and the cache again and puts them in place; only the
// files they hold are written, so whatever else the game folder holds (and
// the characters and settings, which live elsewhere) stays as it is.
export async function runRepair() {
  if (!desktopMode) {
    await showMessage(
      'In browser preview mode.\n\nIn the desktop app, this would download the game client and the game cache again.',
      'Preview Mode',
    );
    return;
  }
  await runSequence('Repairing game files...', async () => {
    await log('Repairing game files...');
    const clientError = await repairClient();
    // Cancelled: the cache is not downloaded either.
    const cacheError = clientError === CANCELLED ? null : await cacheDownload();
    const failures = failureLines(clientError, cacheError, repairInfo);
    if (failures.length > 0) {
      setStatus(failures.join('\n'));
    } else {
      setStatus('Game files repaired - Ready to play!');
      await log('Game files repaired');
    }
    releaseGame('check');
  });
}
