import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, text, waitForStatus, withPlan, character, logLines, shot } from './harness.js';

// The close countdown can be called off: the window stays, and the launch
// ends as it does without close-on-launch.

const session = pageSession();
const windowOps = (page) => page.evaluate(() => window.__test.windowOps.slice());
const plan = withPlan({
  get_config: { result: { closeOnLaunch: true, autoUpdate: true, closeDelay: 5 } },
  get_characters: { result: [character('1', 'ashen', { quickLaunch: true })] },
});

test('Cancel during the countdown after Play keeps the window and gives Play back 2 s after the launch', async () => {
  const { page, context } = await session.open({ clock: true, plan });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Closing in 5 seconds...');
  assert.equal(await text(page, '#statusAction'), 'Cancel');
  assert.equal(await page.isVisible('#statusAction'), true);
  await page.clock.runFor(1000);
  assert.equal(await text(page, '#status'), 'Closing in 4 seconds...');
  assert.equal(await page.isVisible('#statusAction'), true);
  await shot(page, 'close-countdown-cancel');
  await page.click('#statusAction');
  assert.equal(await text(page, '#status'), 'Closing cancelled');
  assert.equal(await page.isHidden('#statusAction'), true);
  assert.equal(await page.isDisabled('#playButton'), true);
  await page.clock.runFor(999);
  assert.equal(await text(page, '#playButtonText'), 'LAUNCHED');
  await page.clock.runFor(1);
  // The client it started still runs.
  assert.equal(await text(page, '#playButtonText'), 'PLAYING');
  assert.equal(await text(page, '#status'), 'Ready to play!');
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await page.isEnabled('#quickPlayButton'), true);
  await page.clock.runFor(10000);
  assert.deepEqual(await windowOps(page), []);
  assert.ok((await logLines(page)).some((l) => l.endsWith('[INFO] Closing cancelled')));
  await context.close();
});

test('Cancel later than 2 s after Quick Play gives the button back at once', async () => {
  const { page, context } = await session.open({ clock: true, plan });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#quickPlayButton');
  await waitForStatus(page, 'Closing in 5 seconds...');
  await page.clock.runFor(3000);
  assert.equal(await text(page, '#status'), 'Closing in 2 seconds...');
  assert.equal(await page.isDisabled('#quickPlayButton'), true);
  await page.click('#statusAction');
  await page.clock.runFor(0);
  assert.equal(await text(page, '#status'), 'Ready to play!');
  assert.equal(await page.isEnabled('#quickPlayButton'), true);
  assert.equal(await page.isEnabled('#playButton'), true);
  await page.clock.runFor(10000);
  assert.deepEqual(await windowOps(page), []);
  await context.close();
});
