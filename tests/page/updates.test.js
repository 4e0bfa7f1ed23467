import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, statuses, logLines, text, waitForStatus, inOrder, withPlan, shot } from './harness.js';

const session = pageSession();

const launcherUpdate = (extra) => ({
  currentVersion: '1.4.2',
  updateAvailable: true,
  latestVersion: '1.5.0',
  mandatory: false,
  downloadUrl: 'https://cdn.razoriv.com/launcher/1.5.0/setup.AppImage',
  ...extra,
});

const progressShown = (page) =>
  page.evaluate(() => getComputedStyle(document.getElementById('progressContainer')).display !== 'none');

test('manual check from "Check for Updates"', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_cache_updates: [{ result: { updateAvailable: false } }, { hold: true }],
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.evaluate(() => {
    window.__test.statuses.length = 0;
    window.__test.statusCursor = 0;
  });

  await page.click('#checkUpdatesButton');
  await page.waitForFunction(() => window.__test.pending.check_cache_updates?.length === 1);
  assert.equal(await text(page, '#checkUpdatesButton'), 'Checking...');
  assert.equal(await page.isDisabled('#checkUpdatesButton'), true);
  assert.equal(await page.isDisabled('#playButton'), true);
  assert.match(await page.getAttribute('#status', 'class'), /\bloading\b/);

  await page.evaluate(() => window.__test.settle('check_cache_updates', { result: { updateAvailable: false } }));
  await waitForStatus(page, 'All updates checked — Ready to play!');
  assert.ok(
    inOrder(await statuses(page), [
      'Manual update check...',
      'Checking for launcher updates...',
      'Launcher v1.4.2 is up to date',
      'Checking for client updates...',
      'Checking for cache updates...',
      'All updates checked — Ready to play!',
    ]),
  );
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await text(page, '#checkUpdatesButton'), 'Check for Updates');
  assert.equal(await page.getAttribute('#status', 'class'), 'status-text');
  await context.close();
});

test('a second check while one runs only says so', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ check_for_updates: [{ hold: true }] }),
  });
  await page.waitForFunction(() => window.__test.pending.check_for_updates?.length === 1);

  // The context menu's refresh is the one way in while the button is disabled.
  await page.click('.hero-stage', { button: 'right' });
  assert.equal(await page.isVisible('#contextMenu'), true);
  await page.click('#contextRefresh');
  assert.equal(await page.isVisible('#contextMenu'), false);
  assert.equal(await text(page, '#status'), 'Update check already in progress...');

  await page.evaluate(() =>
    window.__test.settle('check_for_updates', { result: { updateAvailable: false, version: '317' } }),
  );
  await waitForStatus(page, 'Ready to play!');
  assert.equal((await calls(page, 'check_launcher_updates')).length, 1);
  assert.equal((await calls(page, 'check_for_updates')).length, 1);
  await context.close();
});

test('mandatory launcher update that fails', async () => {
  const info = launcherUpdate({ mandatory: true });
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: { result: info },
      download_launcher_update: { error: 'Checksum mismatch' },
    }),
  });
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await text(page, '#alertModalTitle'), 'Launcher Update Required');
  assert.equal(
    await text(page, '#alertModalMessage'),
    'A required launcher update (v1.5.0) could not be installed.\n\nChecksum mismatch',
  );
  assert.equal(await page.isVisible('#alertCancelBtn'), false);
  assert.equal(await text(page, '#status'), 'Launcher update required — please try again');
  assert.equal(await progressShown(page), false);
  assert.deepEqual((await calls(page, 'download_launcher_update'))[0].args, { updateInfo: info });
  assert.ok((await logLines(page)).some((l) => /\] \[ERROR\] Launcher update failed: Checksum mismatch$/.test(l)));

  // The backdrop and Escape leave the dialog where it is.
  await page.mouse.click(5, 700);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#customAlertModal'), true);

  await page.click('#alertOkBtn');
  await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates');
  assert.equal(await page.isVisible('#customAlertModal'), false);
  assert.equal(await page.isEnabled('#checkUpdatesButton'), true);
  assert.equal(await page.isDisabled('#playButton'), true);
  assert.equal(await text(page, '#status'), 'Launcher update required — please try again');
  assert.equal((await calls(page, 'check_for_updates')).length, 0);
  await context.close();
});

test('optional launcher update that fails goes on with the game files', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: { result: launcherUpdate() },
      download_launcher_update: { error: 'Failed to download: timeout' },
    }),
  });
  // It asks first.
  await page.locator('#customAlertModal.active').waitFor();
  await page.click('#alertOkBtn');
  await waitForStatus(page, 'Ready to play!');
  assert.ok(
    inOrder(await statuses(page), [
      'Updating launcher to v1.5.0...',
      'Launcher update skipped — checking game files...',
      'Checking for client updates...',
      'Ready to play!',
    ]),
  );
  assert.equal(await page.locator('.modal.active').count(), 0);
  assert.equal(await page.isEnabled('#playButton'), true);
  await context.close();
});

test('successful launcher update: the bar follows and the status stays', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: { result: launcherUpdate({ mandatory: true }) },
      download_launcher_update: { hold: true },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.download_launcher_update?.length === 1);
  assert.equal(await progressShown(page), true);
  await page.evaluate(() =>
    window.__test.emit('download-progress', { percentage: 40, speed: 812.5, eta: 6, label: 'Launcher 1.5.0' }),
  );
  assert.equal(await page.evaluate(() => document.getElementById('progressFill').style.width), '40%');
  assert.equal(await text(page, '#progressDetails'), 'Launcher 1.5.0 — 40% · 812.5\u00a0KB/s · ETA\u00a06s');
  assert.equal(await text(page, '#status'), 'Updating launcher to v1.5.0...');
  assert.equal(await page.isDisabled('#playButton'), true);
  assert.equal((await calls(page, 'check_for_updates')).length, 0);
  await context.close();
});

const initDone = (page) =>
  page.waitForFunction(() =>
    window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith('Initialization Complete ===')),
  );

test('a failing client download stays the final status of the sequence', async (t) => {
  const error = 'Failed to download client: connection reset';
  const cases = [
    // An older client is still in place: it is what the version text names.
    ['update of an installed client', { currentVersion: '317' }, {}, 'Launcher v1.4.2 · Client 317', []],
    ['first install', { currentVersion: '' }, {}, 'Launcher v1.4.2', []],
    ['older back end without the installed version', {}, {}, 'Launcher v1.4.2', []],
    // Both failures stay in view, the client's first.
    [
      'cache step fails too',
      { currentVersion: '317' },
      { check_cache_updates: { result: { updateAvailable: true } }, download_cache: { error: 'disk full' } },
      'Launcher v1.4.2 · Client 317',
      ['Downloading game cache...'],
      `Download failed: ${error}\nCache update failed: disk full`,
    ],
  ];
  for (const [name, installed, more, version, cacheStatuses, final = `Download failed: ${error}`] of cases) {
    await t.test(name, async () => {
      const answer = { updateAvailable: true, version: '318', ...installed, file: { os: 'standalone' } };
      const { page, context } = await session.open({
        plan: withPlan({ check_for_updates: { result: answer }, download_update: { error }, ...more }),
      });
      await initDone(page);
      assert.ok(
        inOrder(await statuses(page), [
          'Downloading update...',
          `Download failed: ${error}`,
          'Checking for cache updates...',
          ...cacheStatuses,
          final,
        ]),
        (await statuses(page)).join(' | '),
      );
      assert.equal(await text(page, '#status'), final);
      assert.ok(!(await statuses(page)).includes('Ready to play!'));
      assert.deepEqual((await calls(page, 'download_update'))[0].args, { updateInfo: answer });
      assert.equal(await progressShown(page), false);
      assert.equal(await page.isEnabled('#playButton'), true);
      assert.equal(await text(page, '#versionText'), version);
      assert.ok((await logLines(page)).some((l) => l.endsWith(`[ERROR] Client download failed: ${error}`)));
      await context.close();
    });
  }
});

test('a manual check whose download fails takes back the client version shown before', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_for_updates: [
        { result: { updateAvailable: false, version: '317', currentVersion: '317' } },
        { result: { updateAvailable: true, version: '318', currentVersion: '', file: null } },
      ],
      download_update: { error: 'No file entry found' },
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  assert.equal(await text(page, '#versionText'), 'Launcher v1.4.2 · Client 317');

  await page.click('#checkUpdatesButton');
  await page.waitForFunction(
    () => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates' &&
      window.__test.calls.filter((c) => c.name === 'check_cache_updates').length === 2,
  );
  assert.equal(await text(page, '#status'), 'Download failed: No file entry found');
  assert.equal(await text(page, '#versionText'), 'Launcher v1.4.2');
  assert.equal(await page.isEnabled('#playButton'), true);
  await context.close();
});

test('a finished client download enables Play while the cache step runs', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_for_updates: { result: { updateAvailable: true, version: '318' } },
      check_cache_updates: { hold: true },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.check_cache_updates?.length === 1);
  assert.ok(inOrder(await statuses(page), ['Downloading update...', 'Update complete - Ready to play!']));
  assert.equal(await text(page, '#status'), 'Checking for cache updates...');
  assert.equal(await page.isEnabled('#playButton'), true);
  await context.close();
});

// The cache is the game's too: a broken one is not "Ready to play!".
test('a failing cache step is the final status, and Play stays enabled', async (t) => {
  const cases = [
    ['cache check fails', { check_cache_updates: { error: 'Failed to fetch cache version: timeout' } }, false,
      'Failed to fetch cache version: timeout'],
    ['cache download fails', {
      check_cache_updates: { result: { updateAvailable: true } },
      download_cache: { error: 'Invalid cache.zip: Truncated ZIP file header' },
    }, false, 'Invalid cache.zip: Truncated ZIP file header'],
    ['manual check, cache download fails', {
      check_cache_updates: { result: { updateAvailable: true } },
      download_cache: { error: 'Failed to extract cache: disk full' },
    }, true, 'Failed to extract cache: disk full'],
  ];
  for (const [name, changes, manual, error] of cases) {
    await t.test(name, async () => {
      const plan = withPlan(changes);
      // The manual check is the second sequence; the first one goes well.
      if (manual) plan.check_cache_updates = [{ result: { updateAvailable: false } }, changes.check_cache_updates];
      const { page, context } = await session.open({ plan });
      if (manual) {
        await waitForStatus(page, 'Ready to play!');
        await page.click('#checkUpdatesButton');
      }
      await waitForStatus(page, `Cache update failed: ${error}`);
      await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates');
      const seen = await statuses(page);
      assert.equal(seen.at(-1), `Cache update failed: ${error}`, seen.join(' | '));
      assert.ok(!seen.slice(seen.lastIndexOf('Checking for cache updates...')).some((s) => /Ready to play!/.test(s)), seen.join(' | '));
      assert.equal(await text(page, '#status'), `Cache update failed: ${error}`);
      assert.equal(await progressShown(page), false);
      assert.equal(await page.locator('.modal.active').count(), 0);
      assert.equal(await page.isEnabled('#playButton'), true);
      await page.waitForFunction(
        (e) => window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith(`[ERROR] Cache update failed: ${e}`)),
        error,
      );
      await context.close();
    });
  }
});

test('progress details line', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ check_for_updates: { result: { updateAvailable: true } }, download_update: { hold: true } }),
  });
  await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
  // Numbers keep their units on the same line: no-break spaces between them.
  const cases = [
    [{ percentage: 150, speed: 12, eta: 0, label: 'Game client' }, '100%', 'Game client — 100% · 12\u00a0KB/s · ETA\u00a00s'],
    [{ percentage: 42, speed: 12.3, eta: 7, label: 'Game client' }, '42%', 'Game client — 42% · 12.3\u00a0KB/s · ETA\u00a07s'],
    [{ percentage: 0, speed: 12.3, eta: 0, label: 'Game client' }, '0%', 'Game client — 12.3\u00a0KB/s'],
    [{ speed: 0, eta: 0, label: 'Game cache' }, '0%', 'Game cache'],
    [{ speed: 0, eta: 0, label: '' }, '0%', 'Downloading...'],
    [{ percentage: -5, speed: 0, eta: 0, label: 'x' }, '0%', 'x'],
  ];
  for (const [payload, width, line] of cases) {
    await page.evaluate((p) => window.__test.emit('download-progress', p), payload);
    const shown = await page.evaluate(() => ({
      width: document.getElementById('progressFill').style.width,
      line: document.getElementById('progressDetails').textContent,
    }));
    assert.deepEqual(shown, { width, line }, JSON.stringify(payload));
    // The bar is a progress bar for assistive technology, with the same value.
    const bar = await page.evaluate(() => {
      const el = document.querySelector('#progressContainer [role="progressbar"]');
      return { now: el.getAttribute('aria-valuenow'), text: el.getAttribute('aria-valuetext') };
    });
    assert.deepEqual(bar, { now: width.replace('%', ''), text: line }, JSON.stringify(payload));
  }
  // Once a download has shown progress the fill keeps its minimum width.
  assert.equal(await page.evaluate(() => document.getElementById('progressFill').classList.contains('has-progress')), true);
  await context.close();
});

// The size done and the total, on a muted line of its own under the details,
// in decimal megabytes, only while the total is known.
test('progress shows the size done and the total', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ check_for_updates: { result: { updateAvailable: true } }, download_update: { hold: true } }),
  });
  await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
  const cases = [
    [{ percentage: 12, speed: 12.3, eta: 7, label: 'Game client', received: 12400000, total: 96000000 }, '12.4\u00a0MB of 96.0\u00a0MB'],
    [{ percentage: 100, speed: 1, eta: 0, label: 'Game client', received: 96000000, total: 96000000 }, '96.0\u00a0MB of 96.0\u00a0MB'],
    [{ percentage: 0, speed: 1, eta: 0, label: 'Game client', received: 0, total: 1500 }, '0.0\u00a0MB of 0.0\u00a0MB'],
    // No length announced, or an older back end: no second line.
    [{ percentage: 0, speed: 12.3, eta: 0, label: 'Game cache', received: 5000000, total: 0 }, null],
    [{ percentage: 42, speed: 12.3, eta: 7, label: 'Game client' }, null],
  ];
  for (const [payload, bytes] of cases) {
    await page.evaluate((p) => window.__test.emit('download-progress', p), payload);
    const shown = await page.evaluate(() => {
      const el = document.getElementById('progressBytes');
      return el && !el.hidden ? el.textContent : null;
    });
    assert.equal(shown, bytes, JSON.stringify(payload));
  }
  // The details line keeps its own format.
  assert.equal(await text(page, '#progressDetails'), 'Game client — 42% · 12.3\u00a0KB/s · ETA\u00a07s');
  await context.close();
});

// Cancel stops a client or cache download: the back end is asked to stop it,
// its failure reads "Download cancelled", and Play is offered as after any
// failed download.
test('a client or cache download can be cancelled', async (t) => {
  const client = { updateAvailable: true, version: '318', currentVersion: '317', file: { os: 'standalone' } };
  const cases = [
    ['client', { check_for_updates: { result: client }, download_update: { hold: true } }, 'download_update'],
    ['cache', { check_cache_updates: { result: { updateAvailable: true } }, download_cache: { hold: true } }, 'download_cache'],
  ];
  for (const [name, plan, command] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: withPlan(plan) });
      await page.waitForFunction((c) => window.__test.pending[c]?.length === 1, command);
      assert.equal(await page.isVisible('#cancelDownloadButton'), true);
      assert.equal(await page.isDisabled('#playButton'), true);
      await page.evaluate((label) => window.__test.emit('download-progress',
        { percentage: 13, speed: 2048, eta: 40, label, received: 12400000, total: 96000000 }), name === 'client' ? 'Game client' : 'Game cache');
      await shot(page, `download-${name}-with-cancel`);
      await page.click('#cancelDownloadButton');
      await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'cancel_download'));
      // Pressed once is enough: it waits for the download to end.
      assert.equal(await page.isDisabled('#cancelDownloadButton'), true);

      await page.evaluate((c) => window.__test.settle(c, { error: 'Download cancelled' }), command);
      await waitForStatus(page, 'Download cancelled');
      await page.waitForFunction(() => !document.getElementById('checkUpdatesButton').disabled);
      assert.equal(await text(page, '#status'), 'Download cancelled');
      assert.equal(await page.isVisible('#progressContainer'), false);
      assert.equal(await page.isVisible('#cancelDownloadButton'), false);
      assert.equal(await page.isEnabled('#playButton'), true);
      await shot(page, `download-${name}-cancelled`);
      // A cancelled client download does not go on to download the cache.
      if (name === 'client') assert.deepEqual(await calls(page, 'check_cache_updates'), []);
      await context.close();
    });
  }
});

test('a launcher update offers no Cancel', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: { result: { currentVersion: '1.4.2', updateAvailable: true, latestVersion: '1.5.0', mandatory: true } },
      download_launcher_update: { hold: true },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.download_launcher_update?.length === 1);
  assert.equal(await page.isVisible('#progressContainer'), true);
  assert.equal(await page.isVisible('#cancelDownloadButton'), false);
  await context.close();
});
