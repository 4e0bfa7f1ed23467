import { byId } from './dom.js';
import { state } from './state.js';

// The Play button and everything about it: whether it can be pressed, what
// it says, and what a press starts. Other modules ask for a change here
// instead of setting it themselves.
//
// A launch holds the button from the press until its outcome, and a close
// countdown holds it until the window goes: an update check finishing
// meanwhile must not hand it back to the player.

let launching = false;

const button = () => byId('playButton');
const label = (text) => {
  byId('playButtonText').textContent = text;
};

export const isLaunching = () => launching;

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

// The launch is over, whatever its outcome: the button is the player's again.
export function playReady() {
  launching = false;
  button().disabled = false;
  label('PLAY');
}

// An update check or a close countdown: nothing may be launched meanwhile.
export function holdPlay() {
  button().disabled = true;
}

// The update check is done with the button; a launch or a close countdown
// that holds it keeps it.
export function offerPlay() {
  if (launching || state.closing) return;
  button().disabled = false;
}
