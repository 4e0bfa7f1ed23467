import { byId } from './dom.js';
import { state } from './state.js';
import { redrawQuickPlayButton } from './character-views.js';

// The Play button and everything about it: whether it can be pressed, what
// it says, and what a press starts. Other modules ask for a change here
// instead of setting it themselves.
//
// A launch holds the button from the press until its outcome, and a close
// countdown holds it until the window goes: an update check finishing
// meanwhile must not hand it back to the player.
//
// The update sequence holds the game itself, for Play and Quick Play alike:
//   'check'     from load, and from the start of every check, until the check
//               says the game may start (or the site keeps silent and an
//               installed client is offered instead);
//   'download'  while the client is downloaded and replaced;
//   'launcher'  while a launcher update is downloaded and installed;
//   'required'  after a mandatory launcher update failed, until the next check.

let launching = false;

const button = () => byId('playButton');
const label = (text) => {
  byId('playButtonText').textContent = text;
};

export const isLaunching = () => launching;

function redrawPlay() {
  button().disabled = launching || state.closing || state.gameHolds.size > 0;
}

// Both buttons, after anything they depend on changed.
export function redrawLaunchButtons() {
  redrawPlay();
  redrawQuickPlayButton();
}

// `launch` runs after the button has been taken for it, and reports its
// outcome with `showLaunched` and `playReady`.
export function wirePlayButton(launch) {
  button().addEventListener('click', () => {
    launching = true;
    button().disabled = true;
    label('LAUNCHING...');
    launch();
  });
}

export function showLaunched() {
  label('LAUNCHED');
}

// The launch is over, whatever its outcome: the button is the player's
// again, unless the update sequence holds the game meanwhile.
export function playReady() {
  launching = false;
  label('PLAY');
  redrawPlay();
}

export function holdGame(reason) {
  state.gameHolds.add(reason);
  redrawLaunchButtons();
}

export function releaseGame(reason) {
  state.gameHolds.delete(reason);
  redrawLaunchButtons();
}

export const gameHeldBy = (reason) => state.gameHolds.has(reason);
