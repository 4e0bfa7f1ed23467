import { desktopMode, invoke, errorText } from './bridge.js';
import { log } from './log.js';
import { openLink } from './links.js';
import { SITE_BASE_URL } from './build-settings.js';
import { element, setShown } from './dom.js';

// The "Recent Updates" cards. Loading them must never hold up start-up:
// whatever happens here, the caller goes on with the update check.
//
// Everything in the feed comes from the network, so none of it is ever parsed
// as markup: cards are built node by node, feed texts go in as text or as
// attribute values only.

const FEED_URL = `${SITE_BASE_URL}/api/updates/latest`;
const OVERVIEW_URL = `${SITE_BASE_URL}/updates`;

// What an ordinary browser shows when the site cannot be reached (it usually
// cannot: the site does not allow the page's origin to read its feed).
const FALLBACK_FEED = {
  success: true,
  updates: [
    { id: 6, title: 'Test', slug: 'test', date: '2025-11-06T11:34:32+00:00' },
    {
      id: 5,
      title: 'First Update! - Revamped Core Systems',
      slug: 'first-update-revamped-core-systems',
      date: '2025-11-05T23:21:24+00:00',
    },
  ],
};

const CARD_LINK_TEXTS = {
  failed: 'Failed to open update URL',
  opened: 'Opened update URL via launcher',
  tab: 'Opened URL in new tab',
};
const VIEW_ALL_LINK_TEXTS = {
  failed: 'Failed to open View All URL',
  opened: 'Opened View All URL via launcher',
  tab: 'Opened View All URL in new tab',
};

const cardsBox = () => document.querySelector('.update-cards');

const entriesOf = (feed) => (Array.isArray(feed?.updates) ? feed.updates : []);

async function fetchThroughLauncher() {
  await log('Using launcher back end to fetch updates (fetch_updates)');
  const feed = await invoke('fetch_updates');
  await log(`Launcher response: ${String(JSON.stringify(feed)).slice(0, 500)}`);
  return feed;
}

async function fetchDirectly() {
  await log('Making browser fetch request...');
  const response = await fetch(FEED_URL);
  await log(`Fetch response status: ${response.status} ${response.statusText}`);
  const body = await response.text();
  await log(`Response body length: ${body.length} characters`);
  return JSON.parse(body);
}

// Back-end failures arrive as bare strings, which have no stack and whose
// type is just "String".
async function logFetchError(err) {
  const stack = err !== null && typeof err === 'object' && err.stack ? err.stack : '(none)';
  const kind = err?.constructor?.name ?? typeof err;
  await log(`ERROR in fetch: ${errorText(err)}`, 'ERROR');
  await log(`Error stack: ${stack}`, 'ERROR');
  await log(`Error type: ${kind}`, 'ERROR');
}

// Feed pictures may be absolute or relative to the site, with or without a
// leading slash. Whether they load at all is the content policy's call.
export function pictureAddress(picture) {
  if (picture === undefined || picture === null || picture === '') return '';
  const text = String(picture);
  if (text.startsWith('http://') || text.startsWith('https://')) return text;
  if (text.startsWith('/')) return SITE_BASE_URL + text;
  return `${SITE_BASE_URL}/${text}`;
}

// Long US-English date in the web view's own time zone, so a post made late
// in the evening UTC shows the next day east of Greenwich.
export function longDate(date) {
  return new Date(date).toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' });
}

const textOf = (value) => (value === undefined || value === null ? '' : String(value));

function buildCard(entry) {
  const card = element('div', 'update-card');
  card.dataset.slug = textOf(entry?.slug);
  // A card opens a page of the site: a link for the keyboard and for
  // screen readers too.
  card.tabIndex = 0;
  card.setAttribute('role', 'link');

  const picture = pictureAddress(entry?.featured_image);
  if (picture !== '') {
    const box = element('div', 'update-image');
    const img = element('img');
    img.setAttribute('src', picture);
    img.setAttribute('alt', '');
    // A picture that cannot load leaves the card its placeholder, not the
    // browser's broken-image sign.
    img.addEventListener('error', () => setShown(img, false), { once: true });
    box.append(img);
    card.append(box);
  }

  const info = element('div', 'update-info');
  info.append(element('h4', '', textOf(entry?.title)));
  const excerpt = textOf(entry?.excerpt);
  if (excerpt !== '') info.append(element('p', 'update-excerpt', excerpt));
  info.append(element('p', 'update-date', longDate(entry?.date)));
  card.append(info);
  return card;
}

function showNotice(className, text) {
  cardsBox().replaceChildren(element('p', className, text));
}

async function openCard(card) {
  const address = `${SITE_BASE_URL}/updates/${card.dataset.slug}`;
  await log(`Update card clicked: ${address}`);
  await openLink(address, CARD_LINK_TEXTS);
}

async function openOverview() {
  await log(`View All button clicked: ${OVERVIEW_URL}`);
  await openLink(OVERVIEW_URL, VIEW_ALL_LINK_TEXTS);
}

// News is loaded once per page, so the button is wired once too.
let viewAllWired = false;
function wireViewAll() {
  if (viewAllWired) return;
  viewAllWired = true;
  document.querySelector('.view-all-btn').addEventListener('click', openOverview);
}

export async function loadNewsCards() {
  await log('Starting fetchRecentUpdates()');
  await log(`Fetching from: ${FEED_URL}`);

  let feed;
  try {
    feed = desktopMode ? await fetchThroughLauncher() : await fetchDirectly();
    await log(`Successfully got data. Updates count: ${entriesOf(feed).length}`);
  } catch (err) {
    await logFetchError(err);
    if (desktopMode) {
      await log('Displaying error message in UI', 'ERROR');
      showNotice('updates-error', 'Failed to load updates');
      // The overview page does not depend on the feed, so the button still
      // works when the feed could not be read.
      wireViewAll();
      return;
    }
    await log('Using fallback data (browser preview mode)');
    feed = FALLBACK_FEED;
  }

  const entries = entriesOf(feed);
  if (feed?.success === true && entries.length > 0) {
    await log(`Rendering ${entries.length} update cards`);
    cardsBox().replaceChildren(...entries.map(buildCard));
    for (const card of cardsBox().querySelectorAll('.update-card')) {
      card.addEventListener('click', () => openCard(card));
      card.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || e.repeat) return;
        e.preventDefault();
        openCard(card);
      });
    }
    await log('Update cards rendered successfully');
  } else {
    await log('No updates available or invalid data structure');
    showNotice('updates-empty', 'No updates available');
  }

  await log('Setting up View All button');
  wireViewAll();
  await log('fetchRecentUpdates() completed');
}
