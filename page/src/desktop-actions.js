import { byId } from './dom.js';
import { log } from './log.js';

// Play and Quick Play asked for from the desktop (the launcher's menu
// entries, or a second start with --play / --quick-play): pressed like the
// player would press them, once the start-up sequence is over, and only
// when the button may be pressed then.
const BUTTONS = { play: 'playButton', 'quick-play': 'quickPlayButton' };

export function desktopActionHandler(startedUp) {
  return ({ payload }) => {
    const action = payload?.action;
    const id = BUTTONS[action];
    if (!id) return;
    startedUp.then(async () => {
      const button = byId(id);
      if (button.disabled) {
        await log(`Desktop action: ${action} not possible now`);
        return;
      }
      await log(`Desktop action: ${action}`);
      button.click();
    });
  };
}
