// The page's working state. One copy for the life of the page.
export const state = {
  // Shown until the back end reports the real version.
  launcherVersion: '1.4.1',
  clientVersion: '',
  settings: { closeOnLaunch: false, autoUpdate: true, closeDelay: 5 },
  // A launch in flight or a close countdown owns the Play button: an update
  // check finishing meanwhile must not hand it back to the user.
  launching: false,
  closing: false,
  // Quick Play's own launch in flight: the button stays disabled whatever
  // redraws it.
  quickLaunching: false,
};
