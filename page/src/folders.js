import { desktopMode, invoke, errorText } from './bridge.js';
import { log } from './log.js';
import { showMessage } from './dialogs.js';
import { byId, setShown } from './dom.js';

// The player's two folders, opened in the file manager through the same
// opener as the site links: the launcher data folder (launcher.log,
// client-launch.log) and the game folder. The back end names their file://
// addresses and opens no other.

let addresses = null;

async function folderAddress(which) {
  addresses ??= await invoke('get_folder_links');
  const address = addresses && addresses[which];
  if (typeof address !== 'string' || address === '') throw new Error(`No address for the ${which}`);
  return address;
}

// `which` is "logFolder" or "gameFolder". A folder that cannot be opened is
// said, not only logged: the player pressed a button and waits for a window.
export async function openFolder(which) {
  try {
    await invoke('open_url', { url: await folderAddress(which) });
  } catch (err) {
    const text = errorText(err);
    await log(`Opening the ${which} failed: ${text}`, 'ERROR');
    await showMessage(text, 'Open Folder');
  }
}

export const openLogFolder = () => openFolder('logFolder');
export const openGameFolder = () => openFolder('gameFolder');

export function wireFolderButtons() {
  // An ordinary browser has no folders of the launcher to show.
  setShown(byId('folderButtons'), desktopMode);
  byId('openLogFolder').addEventListener('click', openLogFolder);
  byId('openGameFolder').addEventListener('click', openGameFolder);
}
