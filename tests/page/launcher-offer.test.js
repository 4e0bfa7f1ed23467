import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, statuses, text, waitForStatus, inOrder, withPlan, shot } from './harness.js';

// An optional launcher update asks first; a mandatory one does not.

const session = pageSession();

const offer = (extra) => ({
  updateAvailable: true,
  currentVersion: '1.4.2',
  latestVersion: '1.5.0',
  mandatory: false,
  changelog: 'Faster downloads\nA Cancel button for the close countdown',
  downloadUrl: 'https://cdn.razoriv.com/download/linux/ZazivevAdizeroz-1.5.0.AppImage',
  hash: 'ab',
  size: 1024,
  ...extra,
});

test('an optional update shows its version and changelog, and "Later" goes on with the game files', async () => {
  const { page, context } = await session.open({ plan: withPlan({ check_launcher_updates: { result: offer() } }) });
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await text(page, '#alertModalTitle'), 'Launcher Update Available');
  assert.equal(
    await text(page, '#alertModalMessage'),
    "Launcher v1.5.0 is available (you have v1.4.2).\n\nWhat's new:\nFaster downloads\nA Cancel button for the close countdown",
  );
  assert.equal(await text(page, '#alertOkBtn'), 'Update now');
  assert.equal(await text(page, '#alertCancelBtn'), 'Later');
  // Nothing is downloaded and the game is not offered while the player decides.
  assert.equal((await calls(page, 'download_launcher_update')).length, 0);
  assert.equal((await calls(page, 'check_for_updates')).length, 0);
  assert.equal(await page.isDisabled('#playButton'), true);
  await shot(page, 'launcher-update-offer');

  await page.click('#alertCancelBtn');
  await waitForStatus(page, 'Ready to play!');
  assert.ok(
    inOrder(await statuses(page), [
      'Launcher update skipped — checking game files...',
      'Checking for client updates...',
      'Ready to play!',
    ]),
  );
  assert.equal((await calls(page, 'download_launcher_update')).length, 0);
  assert.equal(await page.isEnabled('#playButton'), true);
  await context.close();
});

test('"Update now" downloads it and says it installs before the launcher ends', async () => {
  const info = offer();
  const { page, context } = await session.open({
    plan: withPlan({ check_launcher_updates: { result: info }, download_launcher_update: { hold: true } }),
  });
  await page.locator('#customAlertModal.active').waitFor();
  await page.click('#alertOkBtn');
  await page.waitForFunction(() => window.__test.pending.download_launcher_update?.length === 1);
  assert.deepEqual((await calls(page, 'download_launcher_update'))[0].args, { updateInfo: info });
  assert.equal(await text(page, '#status'), 'Updating launcher to v1.5.0...');
  await page.evaluate(() =>
    window.__test.emit('download-progress', { percentage: 60, speed: 10, eta: 1, label: 'Downloading launcher update...' }),
  );
  assert.equal(await text(page, '#status'), 'Updating launcher to v1.5.0...');
  await page.evaluate(() =>
    window.__test.emit('download-progress', { percentage: 100, speed: 10, eta: 0, label: 'Downloading launcher update...' }),
  );
  await waitForStatus(page, 'Installing launcher update…');
  assert.equal(await page.isDisabled('#playButton'), true);
  await shot(page, 'launcher-update-installing');
  await context.close();
});

test('a mandatory update does not ask and says it installs before the launcher ends', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ check_launcher_updates: { result: offer({ mandatory: true }) }, download_launcher_update: { hold: true } }),
  });
  await page.waitForFunction(() => window.__test.pending.download_launcher_update?.length === 1);
  assert.equal(await page.locator('.modal.active').count(), 0);
  await page.evaluate(() => window.__test.emit('download-progress', { percentage: 100, speed: 1, eta: 0, label: '' }));
  await waitForStatus(page, 'Installing launcher update…');
  await context.close();
});

test('a client download reaching 100% does not say the launcher installs', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ check_for_updates: { result: { updateAvailable: true, version: '318' } }, download_update: { hold: true } }),
  });
  await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
  await page.evaluate(() => window.__test.emit('download-progress', { percentage: 100, speed: 1, eta: 0, label: '' }));
  await page.evaluate(() => window.__test.settle('download_update', { result: null }));
  await waitForStatus(page, 'Ready to play!');
  assert.ok(!(await statuses(page)).includes('Installing launcher update…'));
  await context.close();
});
