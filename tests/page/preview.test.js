import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, text, waitForStatus } from './harness.js';

const session = pageSession();

const READY = ['Ready to play!', 'Update complete - Ready to play!'];

// Runs the simulated check to its end: 1.5 s of waiting, then possibly a
// 51-step download 50 ms apart.
async function finishSimulation(page) {
  await page.clock.runFor(1500);
  await page.clock.runFor(51 * 50 + 50);
}

test('an ordinary browser gets the preview behaviour', async () => {
  const { page, context, errors } = await session.open({ clock: true });
  assert.equal(await page.evaluate(() => 'launcherBridge' in window), false);
  assert.equal(await page.isVisible('#minimize'), false);
  assert.equal(await page.isVisible('#close'), false);
  assert.equal(await page.isVisible('#settingsButton'), true);

  await waitForStatus(page, 'Checking for updates...');
  assert.equal(await page.isDisabled('#playButton'), true);
  await finishSimulation(page);
  assert.ok(READY.includes(await text(page, '#status')));
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await page.isVisible('#progressContainer'), false);
  assert.equal(await text(page, '#checkUpdatesButton'), 'Check for Updates');

  await page.click('#playButton');
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await text(page, '#alertModalTitle'), 'Preview Mode');
  assert.equal(
    await text(page, '#alertModalMessage'),
    'In browser preview mode.\n\nIn the desktop app, this would launch the client.\nNo character selected\n\nClose delay: 5 seconds',
  );
  assert.equal(await text(page, '#playButtonText'), 'LAUNCHING...');
  await page.click('#alertOkBtn');
  await page.waitForFunction(() => document.getElementById('playButtonText').textContent === 'PLAY');
  assert.equal(await page.isEnabled('#playButton'), true);

  await page.click('#checkUpdatesButton');
  assert.equal(await text(page, '#status'), 'Manual update check...');
  await finishSimulation(page);
  await waitForStatus(page, 'Preview mode — simulated update check complete');
  assert.deepEqual(errors, []);
  await context.close();
});

test('preview reads settings and characters from local storage', async () => {
  const { page, context } = await session.open({ clock: true });
  await page.evaluate(() => {
    localStorage.setItem('launcher_config', JSON.stringify({ closeOnLaunch: true, autoUpdate: true, closeDelay: 7 }));
    localStorage.setItem(
      'razoriv_characters',
      JSON.stringify([
        { id: '1', username: 'aldo', quickLaunch: true, createdAt: '2025-11-06T11:34:32.000Z' },
        { id: '2', username: 'brin', quickLaunch: true, createdAt: '2025-11-06T11:34:33.000Z' },
      ]),
    );
  });
  await page.reload();
  await finishSimulation(page);
  assert.equal(await text(page, '#closeDelayValue'), '7');
  assert.equal(await text(page, '#quickPlayCount'), '2 characters enabled');

  await page.click('#quickPlayButton');
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(
    await text(page, '#alertModalMessage'),
    'In browser preview mode.\n\nIn the desktop app, this would launch 2 client(s) with Quick Play:\naldo, brin\n\nEach with their own credentials.',
  );
  await page.click('#alertOkBtn');
  await page.waitForFunction(() => !document.getElementById('quickPlayButton').disabled);
  await context.close();
});
