import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pageSession, waitForStatus, withPlan, artifactsDir, character } from './harness.js';

const session = pageSession();

// What moves on the page right now.
const motion = (page) =>
  page.evaluate(() => {
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      quiet: document.documentElement.classList.contains('quiet'),
      embers: style('.storm-embers i').animationPlayState,
      pulse: style('#status').animationPlayState,
      gif: style('.storm-gif').display,
      still: style('.storm-still').display,
    };
  });

const moving = { quiet: false, embers: 'running', pulse: 'running', gif: 'block', still: 'none' };
const still = { quiet: true, embers: 'paused', pulse: 'paused', gif: 'none', still: 'block' };

const setHidden = (page, hidden) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

test('nothing moves while the window is unfocused, minimised or hidden', async (t) => {
  const ways = [
    [
      'focus lost and regained',
      (page) => page.evaluate(() => window.dispatchEvent(new Event('blur'))),
      (page) => page.evaluate(() => window.dispatchEvent(new Event('focus'))),
    ],
    ['hidden and shown again', (page) => setHidden(page, true), (page) => setHidden(page, false)],
  ];
  for (const [name, leave, comeBack] of ways) {
    await t.test(name, async () => {
      // An update check that never ends keeps the status line pulsing.
      const { page, context } = await session.open({ plan: withPlan({ check_launcher_updates: { hold: true } }) });
      await page.waitForFunction(() => window.__test.pending.check_launcher_updates?.length === 1);
      assert.deepEqual(await motion(page), moving);
      await leave(page);
      assert.deepEqual(await motion(page), still);
      // The still frame is there to be seen, not an empty box.
      await page.waitForFunction(() => document.querySelector('.storm-still').naturalWidth === 960, null, { timeout: 10000 });
      await comeBack(page);
      assert.deepEqual(await motion(page), moving);
      await context.close();
    });
  }
});

test('after a launch the page rests until the player is back', async (t) => {
  const ways = [
    ['a key press', (page) => page.keyboard.press('Shift')],
    ['a click', (page) => page.mouse.click(400, 650)],
    ['the window focused again', (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')))],
    ['the client found dead at start', (page) => page.evaluate(() => window.__test.emit('client-exited', { status: 1 }))],
  ];
  for (const [name, comeBack] of ways) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: withPlan({}) });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await waitForStatus(page, 'Client launched successfully');
      assert.equal((await motion(page)).quiet, true);
      await comeBack(page);
      assert.equal((await motion(page)).quiet, false);
      await context.close();
    });
  }
  await t.test('Quick Play too', async () => {
    const { page, context } = await session.open({
      plan: withPlan({ get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] } }),
    });
    await waitForStatus(page, 'Ready to play!');
    await page.click('#quickPlayButton');
    await waitForStatus(page, 'Launched 1 client with Quick Play');
    assert.equal((await motion(page)).quiet, true);
    await context.close();
  });
});

test('players who ask for less motion get no drift and no entrance', async () => {
  const { page, context } = await session.open({ plan: withPlan({}) });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await waitForStatus(page, 'Ready to play!');
  const seen = await page.evaluate(() => {
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      embers: style('.storm-embers i').animationName,
      hero: style('.hero-stage').animationName,
      panel: style('.sidebar-panel').animationName,
      heroOpacity: style('.hero-stage').opacity,
      gif: style('.storm-gif').display,
      still: style('.storm-still').display,
    };
  });
  assert.deepEqual(seen, { embers: 'none', hero: 'none', panel: 'none', heroOpacity: '1', gif: 'none', still: 'block' });
  await page.waitForFunction(() => document.querySelector('.storm-still').naturalWidth === 960, null, { timeout: 10000 });
  await page.screenshot({ path: path.join(artifactsDir, 'page-reduced-motion.png') });
  await context.close();
});
