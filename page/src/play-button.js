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
// Clients Play started that the back end has not yet reported ended.
let running = 0;

const button = () => byId('playButton');
const label = (text) => {
  byId('playButtonText').textContent = text;
};

export const isLaunching = () => launching;
export const gameRunning = () => running > 0;

// What the button says while it is the player's.
const restingLabel = () => (running > 0 ? 'PLAYING' : 'PLAY');

function redrawPlay() {
  button().disabled = launching || state.closing || state.gameHolds.size > 0;
}

// Both buttons, after anything they depend on changed.
export function redrawLaunchButtons() {
  redrawPlay();
  redrawQuickPlayButton();
}

// `launch` runs after the button has been taken for it, and reports its
// outcome with `showLaunched` and `playReady`. While a client runs, the
// button is held while `askAnother` asks whether to start one more; a no
// hands it back as it was.
export function wirePlayButton(launch, askAnother) {
  button().addEventListener('click', async () => {
    launching = true;
    button().disabled = true;
    if (running > 0 && !(await askAnother())) {
      playReady();
      return;
    }
    label('LAUNCHING...');
    launch();
  });
}

// A launch succeeded: its client runs until the back end says it ended.
export function clientStarted() {
  running += 1;
}

// A client Play started has ended. The caption follows at once unless a
// launch holds the button, which gives it back with the right one.
export function clientEnded() {
  if (running > 0) running -= 1;
  if (!launching) label(restingLabel());
}

export function showLaunched() {
  label('LAUNCHED');
}

// The launch is over, whatever its outcome: the button is the player's
// again, unless the update sequence holds the game meanwhile.
export function playReady() {
  launching = false;
  label(restingLabel());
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
