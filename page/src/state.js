// The launcher serves the page with its own version already in this text;
// the browser preview keeps the one index.html is written with.
function servedLauncherVersion() {
  const shown = document.getElementById('versionText')?.textContent ?? '';
  return shown.match(/^Launcher v(\S+)$/)?.[1] ?? '1.4.1';
}

// The page's working state. One copy for the life of the page.
export const state = {
  // Until the back end reports it again.
  launcherVersion: servedLauncherVersion(),
  clientVersion: '',
  // A close countdown holds both launch buttons until the window goes.
  closing: false,
  // Quick Play's own launch in flight: the button stays disabled whatever
  // redraws it.
  quickLaunching: false,
  // What keeps the game from being started, by Play and Quick Play alike
  // (see play-button.js). At load the update check has not spoken yet.
  gameHolds: new Set(['check']),
};
