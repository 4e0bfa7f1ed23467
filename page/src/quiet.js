// Nothing on the page moves while nobody looks at it: the embers, the status
// pulse and the storm animation cost a steady share of a processor core, with
// software drawing most of all. The page is quiet while the window is
// unfocused, minimised or hidden, and after a game has been started until the
// player comes back to the launcher. The class `quiet` on the root element
// does the pausing in the style sheet; the still frame of the storm takes the
// animation's place.

const STILL_FRAME = '/storm_background_still.png';

const reasons = {
  unfocused: !document.hasFocus(),
  hidden: document.visibilityState === 'hidden',
  gameRunning: false,
};

function apply() {
  const quiet = reasons.unfocused || reasons.hidden || reasons.gameRunning;
  document.documentElement.classList.toggle('quiet', quiet);
}

// A launched game usually takes the focus and the blur makes the page quiet;
// a game that leaves the launcher focused gets the same rest. The player is
// back on coming to the window again, or on pressing something in it.
export function gameStarted() {
  reasons.gameRunning = true;
  apply();
}

export function gameEnded() {
  if (!reasons.gameRunning) return;
  reasons.gameRunning = false;
  apply();
}

export function watchAttention() {
  window.addEventListener('blur', () => {
    reasons.unfocused = true;
    apply();
  });
  window.addEventListener('focus', () => {
    reasons.unfocused = false;
    reasons.gameRunning = false;
    apply();
  });
  document.addEventListener('visibilitychange', () => {
    reasons.hidden = document.visibilityState === 'hidden';
    apply();
  });
  for (const type of ['pointerdown', 'keydown']) {
    window.addEventListener(type, gameEnded, true);
  }
  // Fetched once the page has loaded, so the swap to the still frame is
  // instant when it first comes.
  window.addEventListener('load', () => {
    const warm = new Image();
    warm.src = STILL_FRAME;
  });
  apply();
}
