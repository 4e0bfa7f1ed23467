import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pageSession, waitForStatus, withPlan, artifactsDir } from './harness.js';

const session = pageSession();

const characters = [
  { id: '1', username: 'Emberwick', passwordHash: 'pw1', quickLaunch: true, createdAt: '2025-11-06T11:34:32.000Z' },
  { id: '2', username: 'Stormhelm', passwordHash: 'pw2', quickLaunch: false, createdAt: '2025-11-06T11:35:32.000Z' },
];

// Waits until the entrance animations are over, so the picture shows the
// page at rest.
const settle = (page) => page.waitForTimeout(1400);

const measure = (page) =>
  page.evaluate(() => {
    const px = (sel, prop) => parseFloat(getComputedStyle(document.querySelector(sel))[prop]);
    return {
      sidebar: document.querySelector('.right-sidebar').getBoundingClientRect().width,
      title: px('.hero-title', 'fontSize'),
      navbar: document.querySelector('.navbar').getBoundingClientRect().height,
      play: document.getElementById('playButton').getBoundingClientRect().height,
      backdropImageLoaded: document.querySelector('.storm-gif').naturalWidth > 0,
      bodyFont: getComputedStyle(document.body).fontFamily,
      displayFonts: ['.navbar-brand', '.hero-title'].map((sel) => getComputedStyle(document.querySelector(sel)).fontFamily),
      background: getComputedStyle(document.body).backgroundColor,
      primary: getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim(),
    };
  });

test('the designed page at three window widths', async (t) => {
  const cases = [
    // width, sidebar, largest title size
    [1280, 320, 64],
    [1100, 300, 52],
    [900, 280, 52],
  ];
  for (const [width, sidebar, maxTitle] of cases) {
    await t.test(`${width} px`, async () => {
      const { page, context, errors } = await session.open({
        width,
        height: 720,
        plan: withPlan({ get_characters: { result: characters } }),
      });
      await waitForStatus(page, 'Ready to play!');
      await settle(page);
      const m = await measure(page);
      assert.equal(m.sidebar, sidebar);
      assert.ok(m.title <= maxTitle && m.title >= 34, `title ${m.title}px`);
      assert.equal(m.navbar, 50);
      assert.ok(m.play >= 48);
      assert.equal(m.backdropImageLoaded, true);
      assert.match(m.bodyFont, /^"?Outfit"?,/);
      for (const font of m.displayFonts) assert.match(font, /^"?Cinzel"?,/);
      assert.equal(m.background, 'rgb(7, 6, 9)');
      assert.equal(m.primary, '#c41e3a');
      await page.screenshot({ path: path.join(artifactsDir, `page-${width}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('a download in progress', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_for_updates: { result: { updateAvailable: true, version: '318' } },
      download_update: { hold: true },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
  await page.evaluate(() =>
    window.__test.emit('download-progress', { percentage: 63, speed: 1840.5, eta: 4, label: 'Game client' }),
  );
  await settle(page);
  await page.screenshot({ path: path.join(artifactsDir, 'page-downloading.png') });
  await context.close();
});

test('the message dialog opens above the character dialog', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: { hold: true },
      download_launcher_update: { error: 'Failed to download launcher: HTTP 503' },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.check_launcher_updates?.length === 1);
  await page.evaluate(() => document.getElementById('characterModal').classList.add('active'));
  await page.evaluate(() =>
    window.__test.settle('check_launcher_updates', {
      result: { updateAvailable: true, latestVersion: '1.5.0', mandatory: true },
    }),
  );
  await page.locator('#customAlertModal.active').waitFor();
  const z = await page.evaluate(() => {
    const of = (id) => Number(getComputedStyle(document.getElementById(id)).zIndex);
    return { character: of('characterModal'), alert: of('customAlertModal'), menu: of('contextMenu') };
  });
  assert.ok(z.alert > z.menu && z.menu > z.character, JSON.stringify(z));
  // The topmost element in the middle of the window belongs to the message dialog.
  assert.equal(
    await page.evaluate(() => !!document.elementFromPoint(640, 360).closest('#customAlertModal')),
    true,
  );
  await settle(page);
  await page.screenshot({ path: path.join(artifactsDir, 'page-message-dialog.png') });
  await context.close();
});

test('settings dialog and context menu look finished', async () => {
  const { page, context } = await session.open({ plan: withPlan({}) });
  await waitForStatus(page, 'Ready to play!');
  await settle(page);
  await page.click('.hero-title', { button: 'right' });
  await page.screenshot({ path: path.join(artifactsDir, 'page-context-menu.png') });
  await page.mouse.click(1270, 715, { button: 'right' });
  const box = await page.locator('#contextMenu').boundingBox();
  assert.equal(Math.round(box.x + box.width), 1280 - 8);
  assert.equal(Math.round(box.y + box.height), 720 - 8);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#contextMenu'), false);

  await page.evaluate(() => document.getElementById('settingsModal').classList.add('active'));
  await page.screenshot({ path: path.join(artifactsDir, 'page-settings.png') });
  assert.equal(await page.getAttribute('#newUsername', 'maxlength'), '20');
  await context.close();
});

test('a first-time player sees the whole Add form without scrolling', async (t) => {
  const hero = (i) => ({ id: String(i), username: `hero${i}`, passwordHash: 'pw', quickLaunch: i === 1, createdAt: '2025-11-06T11:34:32.000Z' });
  for (const n of [0, 1, 2]) {
    await t.test(`${n} characters`, async () => {
      const list = Array.from({ length: n }, (_, i) => hero(i + 1));
      const { page, context } = await session.open({ plan: withPlan({ get_characters: { result: list } }) });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#characterManagement');
      const m = await page.evaluate(() => {
        const body = document.querySelector('#characterModal .modal-body');
        return {
          cap: getComputedStyle(body).maxHeight,
          scrolls: body.scrollHeight > body.clientHeight, sh: body.scrollHeight,
          addBottom: document.getElementById('addCharacterBtn').getBoundingClientRect().bottom,
          bodyBottom: body.getBoundingClientRect().bottom,
        };
      });
      assert.equal(m.cap, '400px');
      assert.equal(m.scrolls, false, JSON.stringify(m));
      assert.ok(m.addBottom <= m.bodyBottom, JSON.stringify(m));
      await settle(page);
      await page.screenshot({ path: path.join(artifactsDir, `character-dialog-${n}.png`) });
      await context.close();
    });
  }
});

test('the settings dialog keeps its height across tabs', async () => {
  const { page, context } = await session.open({ plan: withPlan({}) });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#settingsButton');
  const height = () => page.evaluate(() => document.querySelector('#settingsModal .modal-content').getBoundingClientRect().height);
  const general = await height();
  await page.click('.settings-tab[data-tab="whats-new"]');
  assert.equal(await height(), general);
  await page.click('.settings-tab[data-tab="general"]');
  assert.equal(await height(), general);
  await context.close();
});

// The back end's digest mismatch names two 64-character digests: the whole
// text wraps inside the status box, and nothing in the sidebar scrolls sideways.
test('a long failure text wraps inside the status area', async (t) => {
  const error =
    `Download failed integrity check. Expected hash ${'0123456789abcdef'.repeat(4)}, got ${'fedcba9876543210'.repeat(4)}. Try again or contact support.`;
  const cacheFailure = { check_cache_updates: { error: 'Failed to fetch cache version: HTTP 503' } };
  const cases = [
    // width, a cache failure too, the final status
    [1280, {}, `Download failed: ${error}`, 3],
    [900, {}, `Download failed: ${error}`, 3],
    [1280, cacheFailure, `Download failed: ${error}\nCache update failed: Failed to fetch cache version: HTTP 503`, 4],
  ];
  for (const [width, more, final, minLines] of cases) {
    await t.test(`${width} px${more.check_cache_updates ? ', with a cache failure' : ''}`, async () => {
      const { page, context } = await session.open({
        width,
        height: 720,
        plan: withPlan({
          check_for_updates: { result: { updateAvailable: true, version: '318', currentVersion: '317' } },
          download_update: { error },
          ...more,
        }),
      });
      await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates' &&
        window.__test.statuses.includes('Checking for cache updates...'));
      assert.equal(await page.textContent('#status'), final);
      await settle(page);
      const m = await page.evaluate(() => {
        const panel = document.querySelector('.sidebar-panel');
        const box = document.querySelector('.status-section').getBoundingClientRect();
        const status = document.getElementById('status');
        const range = document.createRange();
        range.selectNodeContents(status);
        const text = range.getBoundingClientRect();
        return {
          panelScrolls: panel.scrollWidth > panel.clientWidth,
          statusScrolls: status.scrollWidth > status.clientWidth,
          textInside: text.left >= box.left && text.right <= box.right,
          lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
        };
      });
      assert.equal(m.panelScrolls, false, JSON.stringify(m));
      assert.equal(m.statusScrolls, false, JSON.stringify(m));
      assert.equal(m.textInside, true, JSON.stringify(m));
      assert.ok(m.lines >= minLines, JSON.stringify(m));
      await page.screenshot({ path: path.join(artifactsDir, `page-long-failure-${width}${more.check_cache_updates ? '-cache' : ''}.png`) });
      await context.close();
    });
  }
});
