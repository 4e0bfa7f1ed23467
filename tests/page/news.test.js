import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSession, waitForStatus, withPlan, calls, logLines, artifactsDir, distDir } from './harness.js';

const session = pageSession();

const SITE = 'https://razoriv.com';
const PNG = fs.readFileSync(path.join(distDir, 'icon.png'));

const entry = (fields) => ({ id: 1, title: 'Title', slug: 'slug', date: '2025-11-06T11:34:32+00:00', ...fields });
const feed = (updates, success = true) => ({ result: { success, updates } });

// Opens the page in desktop mode with `news` as the answer of fetch_updates
// and waits until the news step has finished.
async function withNews(news, options = {}) {
  const opened = await session.open({ plan: withPlan({ fetch_updates: news }), ...options });
  await opened.page.waitForFunction(() =>
    window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith('Checking for launcher updates...')),
  );
  return opened;
}

// Console messages reach the test a little after the page wrote them.
async function eventually(check) {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 25));
  assert.ok(check());
}

const messages = async (page) => (await logLines(page)).map((l) => l.replace(/^\[[^\]]+\] /, ''));

const cards = (page) =>
  page.$$eval('.update-card', (els) =>
    els.map((el) => ({
      slug: el.dataset.slug,
      picture: el.querySelector('.update-image img')?.getAttribute('src') ?? null,
      title: el.querySelector('.update-info h4').textContent,
      excerpt: el.querySelector('.update-excerpt')?.textContent ?? null,
      date: el.querySelector('.update-date').textContent,
      order: [...el.querySelectorAll('*')].map((n) => n.tagName.toLowerCase() + (n.className ? `.${n.className}` : '')),
    })),
  );

test('cards from the back end, in feed order, with their log lines', async () => {
  const { page, context, errors } = await withNews(
    feed([
      entry({ title: 'Second', slug: 'second', excerpt: 'Short text', featured_image: 'data:image/png;base64,AA==' }),
      entry({ title: 'First', slug: 'first' }),
    ]),
  );
  const shown = await cards(page);
  assert.deepEqual(
    shown.map((c) => [c.title, c.slug, c.excerpt]),
    [
      ['Second', 'second', 'Short text'],
      ['First', 'first', null],
    ],
  );
  assert.deepEqual(shown[0].order, ['div.update-image', 'img', 'div.update-info', 'h4', 'p.update-excerpt', 'p.update-date']);
  assert.deepEqual(shown[1].order, ['div.update-info', 'h4', 'p.update-date']);
  assert.equal(await page.getAttribute('.update-image img', 'alt'), '');

  const lines = await messages(page);
  const from = lines.indexOf('[INFO] Starting fetchRecentUpdates()');
  assert.deepEqual(lines.slice(from, from + 3), [
    '[INFO] Starting fetchRecentUpdates()',
    `[INFO] Fetching from: ${SITE}/api/updates/latest`,
    '[INFO] Using launcher back end to fetch updates (fetch_updates)',
  ]);
  assert.match(lines[from + 3], /^\[INFO\] Launcher response: \{"success":true,"updates":\[/);
  assert.ok(lines[from + 3].length <= '[INFO] Launcher response: '.length + 500);
  assert.deepEqual(lines.slice(from + 4, from + 9), [
    '[INFO] Successfully got data. Updates count: 2',
    '[INFO] Rendering 2 update cards',
    '[INFO] Update cards rendered successfully',
    '[INFO] Setting up View All button',
    '[INFO] fetchRecentUpdates() completed',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('feeds that give no cards', async (t) => {
  const cases = [
    ['success false', feed([entry()], false)],
    ['empty list', feed([])],
    ['no list', { result: { success: true } }],
    ['not an object', { result: 'maintenance' }],
  ];
  for (const [name, news] of cases) {
    await t.test(name, async () => {
      const { page, context } = await withNews(news);
      assert.equal(await page.locator('.update-cards').innerHTML(), '<p class="updates-empty">No updates available</p>');
      assert.ok((await messages(page)).includes('[INFO] No updates available or invalid data structure'));
      await context.close();
    });
  }
});

test('a failed fetch shows the error; View All still opens the overview', async () => {
  const { page, context } = await withNews({ error: 'Failed to fetch updates: Timeout was reached' });
  assert.equal(await page.locator('.update-cards').innerHTML(), '<p class="updates-error">Failed to load updates</p>');
  const lines = await messages(page);
  const from = lines.indexOf('[ERROR] ERROR in fetch: Failed to fetch updates: Timeout was reached');
  assert.ok(from > 0);
  assert.deepEqual(lines.slice(from + 1, from + 5), [
    '[ERROR] Error stack: (none)',
    '[ERROR] Error type: String',
    '[ERROR] Displaying error message in UI',
    '[INFO] Checking for launcher updates...',
  ]);
  await waitForStatus(page, 'Ready to play!');
  await page.click('.view-all-btn');
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'open_url'));
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: `${SITE}/updates` }]);
  await context.close();
});

test('picture addresses', async () => {
  const requested = [];
  const { page, context } = await withNews(
    feed([
      entry({ slug: 'no-slash', featured_image: 'uploads/a.png' }),
      entry({ slug: 'slash', featured_image: '/uploads/b.png' }),
      entry({ slug: 'absolute', featured_image: 'https://cdn.razoriv.com/c.png' }),
      entry({ slug: 'empty', featured_image: '' }),
      entry({ slug: 'absent' }),
    ]),
    {
      // The site's and the content host's pictures are answered here, so
      // nothing leaves the machine and the content policy still decides.
      setup: (context) =>
        context.route(/^https:\/\/(cdn\.)?razoriv\.com\/.*\.png$/, (route) => {
          requested.push(route.request().url());
          route.fulfill({ status: 200, contentType: 'image/png', body: PNG });
        }),
    },
  );
  assert.deepEqual(
    (await cards(page)).map((c) => [c.slug, c.picture]),
    [
      ['no-slash', `${SITE}/uploads/a.png`],
      ['slash', `${SITE}/uploads/b.png`],
      ['absolute', 'https://cdn.razoriv.com/c.png'],
      ['empty', null],
      ['absent', null],
    ],
  );
  await page.waitForFunction(() => [...document.querySelectorAll('.update-image img')].every((i) => i.complete));
  assert.deepEqual(
    await page.$$eval('.update-image img', (imgs) => imgs.map((i) => i.naturalWidth > 0)),
    [true, true, true],
  );
  assert.deepEqual(requested.sort(), [`${SITE}/uploads/a.png`, `${SITE}/uploads/b.png`, 'https://cdn.razoriv.com/c.png'].sort());
  await context.close();
});

test('a picture that cannot load leaves the placeholder background', async () => {
  const { page, context } = await withNews(feed([entry({ slug: 'gone', featured_image: '/uploads/gone.png' })]), {
    setup: (context) =>
      context.route(/^https:\/\/razoriv\.com\/uploads\/gone\.png$/, (route) =>
        route.fulfill({ status: 404, contentType: 'text/html', body: '<html>gone</html>' }),
      ),
  });
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.update-image img')).display === 'none', null, {
    timeout: 10000,
  });
  const seen = await page.$eval('.update-image img', (img) => ({
    shown: getComputedStyle(img).display !== 'none',
    background: getComputedStyle(img.parentElement).backgroundImage,
  }));
  assert.equal(seen.shown, false);
  assert.match(seen.background, /linear-gradient/);
  await context.close();
});

test('dates follow the web view time zone', async (t) => {
  const cases = [
    ['UTC', 'November 5, 2025'],
    ['America/New_York', 'November 5, 2025'],
    ['Etc/GMT-1', 'November 6, 2025'], // UTC+01:00
    ['Asia/Tokyo', 'November 6, 2025'],
  ];
  for (const [timezoneId, shown] of cases) {
    await t.test(timezoneId, async () => {
      const { page, context } = await withNews(
        feed([entry({ date: '2025-11-05T23:21:24+00:00' }), entry({ date: 'soon' })]),
        { timezoneId },
      );
      assert.deepEqual(
        (await cards(page)).map((c) => c.date),
        [shown, 'Invalid Date'],
      );
      await context.close();
    });
  }
});

test('feed texts are shown literally, never as markup', async () => {
  const hostile = '<img src=x onerror="window.__ran=1"><b>Big</b> & "quoted"';
  const slug = 'a "quoted" <slug> with spaces';
  const { page, context, errors } = await withNews(
    feed([entry({ title: hostile, excerpt: hostile, slug, featured_image: `x" onerror="window.__ran=2` })]),
  );
  const [card] = await cards(page);
  assert.equal(card.title, hostile);
  assert.equal(card.excerpt, hostile);
  assert.equal(card.picture, `${SITE}/x" onerror="window.__ran=2`);
  assert.deepEqual(card.order, ['div.update-image', 'img', 'div.update-info', 'h4', 'p.update-excerpt', 'p.update-date']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.update-card b, .update-info img').length), 0);

  // The slug reaches the back end as it came: allowing or refusing it is
  // the link opener's business.
  await page.click('.update-card');
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'open_url'));
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: `${SITE}/updates/${slug}` }]);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('card and View All clicks go through the link opener', async (t) => {
  const cases = [
    ['card accepted', '.update-card', { result: null }, [
      `[INFO] Update card clicked: ${SITE}/updates/first`,
      `[INFO] Opened update URL via launcher: ${SITE}/updates/first`,
    ]],
    ['card refused', '.update-card', { error: 'URL is not allowed' }, [
      `[INFO] Update card clicked: ${SITE}/updates/first`,
      '[ERROR] Failed to open update URL: URL is not allowed',
    ]],
    ['View All accepted', '.view-all-btn', { result: null }, [
      `[INFO] View All button clicked: ${SITE}/updates`,
      `[INFO] Opened View All URL via launcher: ${SITE}/updates`,
    ]],
    ['View All refused', '.view-all-btn', { error: 'Failed to open URL: No such file or directory' }, [
      `[INFO] View All button clicked: ${SITE}/updates`,
      '[ERROR] Failed to open View All URL: Failed to open URL: No such file or directory',
    ]],
  ];
  for (const [name, selector, answer, expected] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({
        plan: withPlan({ fetch_updates: feed([entry({ slug: 'first' })]), open_url: answer }),
      });
      await waitForStatus(page, 'Ready to play!');
      const before = (await messages(page)).length;
      await page.click(selector);
      await page.waitForFunction((n) => window.__test.calls.filter((c) => c.name === 'write_log').length >= n, before + 2);
      assert.deepEqual((await messages(page)).slice(before), expected);
      await context.close();
    });
  }
});

test('preview mode asks the site itself and falls back to built-in news', async (t) => {
  const fromSite = JSON.stringify({ success: true, updates: [entry({ title: 'From the site', slug: 'site-news' })] });
  const cases = [
    [
      'site answers',
      (route) =>
        route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: fromSite,
        }),
      ['From the site'],
      [
        'Making browser fetch request...',
        'Fetch response status: 200 OK',
        `Response body length: ${fromSite.length} characters`,
        'Successfully got data. Updates count: 1',
        'Rendering 1 update cards',
      ],
    ],
    [
      'site unreachable',
      (route) => route.abort(),
      ['Test', 'First Update! - Revamped Core Systems'],
      [
        'Making browser fetch request...',
        'ERROR in fetch: Failed to fetch',
        'Error type: TypeError',
        'Using fallback data (browser preview mode)',
        'Rendering 2 update cards',
      ],
    ],
  ];
  for (const [name, answer, titles, expected] of cases) {
    await t.test(name, async () => {
      const consoleLines = [];
      const { page, context } = await session.open({
        timezoneId: 'UTC',
        setup: async (ctx) => {
          ctx.on('console', (m) => consoleLines.push(m.text().replace(/^\[[^\]]+\] \[[A-Z]+\] /, '')));
          await ctx.route(`${SITE}/api/updates/latest`, answer);
        },
      });
      await page.locator('.update-card').first().waitFor();
      assert.deepEqual(await page.$$eval('.update-info h4', (hs) => hs.map((h) => h.textContent)), titles);
      await eventually(() => consoleLines.includes(expected.at(-1)));
      assert.deepEqual(consoleLines.filter((l) => expected.includes(l)), expected);
      if (name === 'site unreachable') {
        assert.deepEqual(
          await page.$$eval('.update-date', (ds) => ds.map((d) => d.textContent)),
          ['November 6, 2025', 'November 5, 2025'],
        );
      }
      await context.close();
    });
  }
});

test('preview mode opens a card in a new tab that cannot reach the page', async () => {
  const consoleLines = [];
  const { page, context } = await session.open({
    setup: async (ctx) => {
      ctx.on('console', (m) => consoleLines.push(m.text()));
      await ctx.route(`${SITE}/updates/**`, (route) =>
        route.fulfill({ status: 200, contentType: 'text/html', body: '<title>news</title>' }),
      );
    },
  });
  await page.locator('.update-card').first().waitFor();
  const [tab] = await Promise.all([context.waitForEvent('page'), page.click('.update-card')]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), `${SITE}/updates/test`);
  assert.equal(await tab.evaluate(() => window.opener), null);
  await eventually(() => consoleLines.some((l) => l.endsWith(`[INFO] Opened URL in new tab: ${SITE}/updates/test`)));
  assert.equal(page.url(), session.server.url);
  await context.close();
});

test('news cards look finished', async () => {
  // Pictures from the page's own origin: allowed by the content policy and
  // absolute, so the address rule keeps them as they are.
  const art = (from, to) =>
    `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200"><defs>` +
    `<linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/>` +
    `<stop offset="1" stop-color="${to}"/></linearGradient></defs><rect width="400" height="200" fill="url(#g)"/>` +
    `<circle cx="300" cy="60" r="40" fill="#f2e6c8" opacity=".5"/></svg>`;
  const { page, context } = await withNews(
    feed([
      entry({
        title: 'First Update! - Revamped Core Systems',
        excerpt: 'Combat, skilling and the world map have been rebuilt from the ground up, with a faster client and fewer hiccups.',
        featured_image: `${session.server.url}news-art/core.svg`,
        date: '2025-11-05T23:21:24+00:00',
      }),
      entry({ title: 'Test <server> & "friends"', excerpt: 'A short one.', featured_image: `${session.server.url}icon.png` }),
      entry({ title: 'No picture on this one', excerpt: 'Cards without a picture keep only their text block.' }),
    ]),
    {
      timezoneId: 'UTC',
      setup: (ctx) =>
        ctx.route(`${session.server.url}news-art/core.svg`, (route) =>
          route.fulfill({ status: 200, contentType: 'image/svg+xml', body: art('#8b1528', '#c9a24a') }),
        ),
    },
  );
  await waitForStatus(page, 'Ready to play!');
  await page.waitForTimeout(1400);
  await page.screenshot({ path: path.join(artifactsDir, 'page-news-cards.png') });
  assert.deepEqual(
    await page.$$eval('.update-image img', (imgs) => imgs.map((i) => i.naturalWidth > 0)),
    [true, true],
  );
  await context.close();
});

// A card without a picture keeps the picture area's placeholder, so it lines
// up with its neighbours instead of stretching into a tall empty box.
test('a card without a picture lines up with the others', async () => {
  const picture = `data:image/png;base64,${PNG.toString('base64')}`;
  const { page, context } = await withNews(
    feed([
      entry({ title: 'With', slug: 'with', featured_image: picture }),
      entry({ title: 'Without', slug: 'without' }),
      entry({ title: 'Long', slug: 'long', excerpt: 'An excerpt long enough to take the two lines it may have at most', featured_image: picture }),
    ]),
  );
  const boxes = await page.$$eval('.update-card', (els) =>
    els.map((el) => ({
      height: el.getBoundingClientRect().height,
      title: el.querySelector('h4').getBoundingClientRect().top - el.getBoundingClientRect().top,
    })),
  );
  assert.equal(boxes[1].title, boxes[0].title, JSON.stringify(boxes));
  assert.equal(boxes[1].height, boxes[0].height, JSON.stringify(boxes));
  // Its markup is still that of a card without a picture.
  assert.equal(await page.locator('.update-card[data-slug="without"] .update-image').count(), 0);
  await page.waitForTimeout(1400);
  await page.screenshot({ path: path.join(artifactsDir, 'page-news-without-picture.png') });
  await context.close();
});
