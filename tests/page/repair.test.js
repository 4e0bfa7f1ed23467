// "Repair game files" in the settings dialog: the client and the cache are
// downloaded again whatever the versions say, with progress and an outcome
// like the update sequence's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, statuses, logLines, text, waitForStatus, inOrder, withPlan } from './harness.js';

const session = pageSession();

const CONFIRM =
  'Download the game client and the game cache again and put them back in the game folder? ' +
  'Your characters, settings and other files in the game folder are kept.';
// Nothing to update: a repair downloads anyway.
const current = {
  updateAvailable: false,
  version: '317',
  currentVersion: '317',
  file: { os: 'standalone', version: '317', size: 9, hash: 'ab'.repeat(32), changelog: null },
};
const plan = (changes) => withPlan({ check_for_updates: { result: current }, ...changes });

const progressShown = (page) =>
  page.evaluate(() => getComputedStyle(document.getElementById('progressContainer')).display !== 'none');
const repairCalls = async (page) =>
  (await calls(page)).map((c) => c.name).filter((n) => ['check_for_updates', 'download_update', 'download_cache'].includes(n));

async function askForRepair(page) {
  await page.click('#settingsButton');
  await page.click('#repairGameFiles');
  await page.locator('#customAlertModal.active').waitFor();
}

test('the repair asks first; Cancel leaves everything as it was', async () => {
  const { page, context } = await session.open({ plan: plan({}) });
  await waitForStatus(page, 'Ready to play!');
  const before = await repairCalls(page);
  await askForRepair(page);
  assert.equal(await text(page, '#alertModalTitle'), 'Repair game files');
  assert.equal(await text(page, '#alertModalMessage'), CONFIRM);
  assert.equal(await text(page, '#alertOkBtn'), 'Repair');
  assert.equal(await text(page, '#alertCancelBtn'), 'Cancel');
  // The harmless answer has the focus.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'alertCancelBtn');
  await page.click('#alertCancelBtn');
  assert.equal(await page.locator('#customAlertModal.active').count(), 0);
  assert.equal(await page.locator('#settingsModal.active').count(), 1);
  assert.deepEqual(await repairCalls(page), before);
  assert.equal(await text(page, '#status'), 'Ready to play!');
  await context.close();
});

test('a confirmed repair downloads the client and the cache again, with progress', async () => {
  const { page, context } = await session.open({
    plan: plan({ download_update: { hold: true }, download_cache: { hold: true } }),
  });
  await waitForStatus(page, 'Ready to play!');
  await askForRepair(page);
  await page.click('#alertOkBtn');
  assert.equal(await page.locator('.modal.active').count(), 0);

  await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
  assert.deepEqual((await calls(page, 'download_update'))[0].args, { updateInfo: current });
  assert.equal(await text(page, '#status'), 'Downloading update...');
  assert.equal(await progressShown(page), true);
  assert.equal(await page.isDisabled('#playButton'), true);
  assert.equal(await page.isDisabled('#checkUpdatesButton'), true);
  await page.evaluate(() =>
    window.__test.emit('download-progress', { percentage: 30, speed: 900, eta: 2, label: 'Downloading client update...' }),
  );
  assert.equal(await page.evaluate(() => document.getElementById('progressFill').style.width), '30%');
  await page.evaluate(() => window.__test.settle('download_update', { result: null }));

  await page.waitForFunction(() => window.__test.pending.download_cache?.length === 1);
  assert.equal(await text(page, '#status'), 'Downloading game cache...');
  assert.equal(await progressShown(page), true);
  await page.evaluate(() => window.__test.settle('download_cache', { result: null }));

  await waitForStatus(page, 'Game files repaired - Ready to play!');
  assert.ok(
    inOrder(await statuses(page), [
      'Repairing game files...',
      'Downloading update...',
      'Downloading game cache...',
      'Game files repaired - Ready to play!',
    ]),
    (await statuses(page)).join(' | '),
  );
  // The cache is downloaded whatever its version says: no cache check.
  assert.equal((await calls(page, 'check_cache_updates')).length, 1);
  assert.equal(await progressShown(page), false);
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await page.isEnabled('#checkUpdatesButton'), true);
  assert.equal(await text(page, '#checkUpdatesButton'), 'Check for Updates');
  assert.equal(await page.getAttribute('#status', 'class'), 'status-text');
  assert.ok((await logLines(page)).some((l) => l.endsWith('[INFO] Repairing game files...')));
  await context.close();
});

test('a repair that fails says which part failed, and Play stays enabled', async (t) => {
  const mismatch =
    `Download failed integrity check. Expected hash ${'ab'.repeat(32)}, got ${'cd'.repeat(32)}. Try again or contact support.`;
  const cases = [
    ['the client digest does not match', { download_update: { error: mismatch } },
      [`Download failed: ${mismatch}`], ['download_update', 'download_cache']],
    ['the manifest cannot be read', { check_for_updates: [{ result: current }, { error: 'Failed to fetch manifest: HTTP 503' }] },
      ['Download failed: Failed to fetch manifest: HTTP 503'], ['download_cache']],
    ['the cache archive is broken', { download_cache: { error: 'Invalid cache.zip: Truncated ZIP file header' } },
      ['Cache update failed: Invalid cache.zip: Truncated ZIP file header'], ['download_update', 'download_cache']],
    ['both', { download_update: { error: mismatch }, download_cache: { error: 'Failed to extract cache: disk full' } },
      [`Download failed: ${mismatch}`, 'Cache update failed: Failed to extract cache: disk full'], ['download_update', 'download_cache']],
  ];
  for (const [name, changes, failures, downloads] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: plan(changes) });
      await waitForStatus(page, 'Ready to play!');
      await askForRepair(page);
      await page.click('#alertOkBtn');
      await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates' &&
        window.__test.statuses.includes('Repairing game files...'));
      assert.equal(await text(page, '#status'), failures.join('\n'));
      assert.ok(!(await statuses(page)).includes('Game files repaired - Ready to play!'));
      assert.deepEqual((await calls(page)).map((c) => c.name).filter((n) => n.startsWith('download_')), downloads);
      assert.equal(await progressShown(page), false);
      assert.equal(await page.isEnabled('#playButton'), true);
      const lines = await logLines(page);
      for (const failure of failures) {
        const logged = failure.replace(/^Download failed: /, 'Client download failed: ');
        assert.ok(lines.some((l) => l.endsWith(`[ERROR] ${logged}`)), `${logged} not in ${lines.join('\n')}`);
      }
      await context.close();
    });
  }
});

test('no repair while an update check runs', async () => {
  const { page, context } = await session.open({ plan: plan({ check_cache_updates: { hold: true } }) });
  await page.waitForFunction(() => window.__test.pending.check_cache_updates?.length === 1);
  await page.click('#settingsButton');
  assert.equal(await page.isDisabled('#repairGameFiles'), true);
  await page.click('#closeSettings');
  await page.evaluate(() => window.__test.settle('check_cache_updates', { result: { updateAvailable: false } }));
  await waitForStatus(page, 'Ready to play!');
  await page.click('#settingsButton');
  assert.equal(await page.isEnabled('#repairGameFiles'), true);
  await context.close();
});

test('the repair by keyboard alone', async () => {
  const { page, context } = await session.open({ plan: plan({}) });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#settingsButton');
  for (let i = 0; i < 20 && !(await page.evaluate(() => document.activeElement.id === 'repairGameFiles')); i += 1) {
    await page.keyboard.press('Tab');
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'repairGameFiles');
  await page.keyboard.press('Enter');
  await page.locator('#customAlertModal.active').waitFor();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'alertOkBtn');
  await page.keyboard.press('Enter');
  await waitForStatus(page, 'Game files repaired - Ready to play!');
  await context.close();
});

test('in an ordinary browser the repair is only described', async () => {
  const { page, context } = await session.open({});
  await page.click('#settingsButton');
  await page.click('#repairGameFiles');
  await page.locator('#customAlertModal.active').waitFor();
  await page.click('#alertOkBtn');
  await page.waitForFunction(() => document.getElementById('alertModalTitle').textContent === 'Preview Mode');
  assert.equal(
    await text(page, '#alertModalMessage'),
    'In browser preview mode.\n\nIn the desktop app, this would download the game client and the game cache again.',
  );
  await context.close();
});
