import { desktopMode, invoke, errorText } from './bridge.js';
import { log } from './log.js';

// Every address the page opens leaves the launcher window: the desktop app
// hands it to the back end (which checks it against its allow-list and starts
// the system browser); an ordinary browser gets a new tab that cannot reach
// back into this page.
//
// `texts` lets the news cards and "View All" keep their own log wording:
//   failed  prefix of the ERROR line when the back end refuses the address
//   opened  line written after the back end accepted it (desktop)
//   tab     line written after a new tab was opened (preview)
const PLAIN = { failed: 'Failed to open URL' };

export async function openLink(address, texts = PLAIN) {
  if (!address) return;
  if (desktopMode) {
    try {
      await invoke('open_url', { url: address });
      if (texts.opened) await log(`${texts.opened}: ${address}`);
    } catch (err) {
      await log(`${texts.failed}: ${errorText(err)}`, 'ERROR');
    }
    return;
  }
  window.open(address, '_blank', 'noopener,noreferrer');
  if (texts.tab) await log(`${texts.tab}: ${address}`);
}

// The markup carries each site address twice, as data-url and as the link's
// own address; the page never navigates away from itself.
export function wireSiteLinks() {
  for (const link of document.querySelectorAll('.site-link')) {
    link.addEventListener('click', (e) => {
      e.preventDefault();
      openLink(link.getAttribute('data-url') ?? link.getAttribute('href') ?? '');
    });
  }
}
