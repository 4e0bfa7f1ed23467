// The page's working state. One copy for the life of the page.
export const state = {
  // Shown until the back end reports the real version.
  launcherVersion: '1.4.1',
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
