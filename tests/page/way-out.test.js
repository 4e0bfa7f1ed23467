import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, text, waitForStatus, withPlan, character, shot } from './harness.js';

// Every failure the player sees keeps the back end's words as its first line
// and says below them what to do about it.

const session = pageSession();

const JAVA_HINT =
  "Java 17 or later is needed: install it with your system's package manager (on Debian: default-jre)";
const SITE_HINT = 'The game site could not be reached: check your internet connection, then press "Check for Updates".';
const NO_JAVA = 'Failed to launch client with java: No such file or directory (os error 2)';
const REFUSED = 'Failed to fetch manifest: Failed to connect to razoriv.com port 443 after 2 ms: Couldn\'t connect to server';
const FULL = 'Failed to save file: No space left on device (os error 28)';
const FOLDERS = {
  logFolder: 'file:///home/p/.local/share/ZazivevAdizeroz',
  gameFolder: 'file:///home/p/.dovavedo2',
};
const clientOffer = {
  updateAvailable: true,
  version: '318',
  currentVersion: '317',
  file: { os: 'standalone', version: '318', url: 'https://razoriv.com/c.jar', size: 96000000, hash: 'ab', changelog: null },
};

const cases = [
  {
    name: 'no Java found',
    plan: withPlan({ launch_client: { error: NO_JAVA } }),
    act: (page) => page.click('#playButton'),
    status: `Launch failed: ${NO_JAVA}\n${JAVA_HINT}`,
  },
  {
    name: 'no Java found for Quick Play',
    plan: withPlan({
      get_characters: { result: [character('1', 'ashen', { quickLaunch: true })] },
      launch_quick_play: { error: NO_JAVA },
    }),
    act: (page) => page.click('#quickPlayButton'),
    status: `Quick Play launch failed: ${NO_JAVA}\n${JAVA_HINT}`,
  },
  {
    name: 'the site unreachable',
    plan: withPlan({ check_for_updates: { error: REFUSED } }),
    status: `Update check failed - Ready to play anyway\n${SITE_HINT}`,
  },
  {
    name: 'the site unreachable during the download',
    plan: withPlan({ check_for_updates: { result: clientOffer }, download_update: { error: `Failed to download: ${'Could not resolve host: razoriv.com'}` } }),
    status: `Download failed: Failed to download: Could not resolve host: razoriv.com\n${SITE_HINT}`,
  },
  {
    name: 'a full disk with the length known',
    plan: withPlan({ check_for_updates: { result: clientOffer }, download_update: { error: FULL } }),
    status: `Download failed: ${FULL}\nThe disk is full: free up at least 96.0 MB on it, then press "Check for Updates".`,
  },
  {
    name: 'a full disk while unpacking the cache',
    plan: withPlan({
      check_cache_updates: { result: { updateAvailable: true, currentVersion: '11', latestVersion: '12' } },
      download_cache: { error: 'Failed to extract data/a.bin: No space left on device (os error 28)' },
    }),
    status:
      'Cache update failed: Failed to extract data/a.bin: No space left on device (os error 28)\n' +
      'The disk is full: free up some space on it, then press "Check for Updates".',
  },
  {
    name: 'a failure without a known way out',
    plan: withPlan({ launch_client: { error: 'Client JAR is broken in a new way' } }),
    act: (page) => page.click('#playButton'),
    status: 'Launch failed: Client JAR is broken in a new way',
  },
];

for (const c of cases) {
  test(`the status says what to do: ${c.name}`, async () => {
    const { page, context } = await session.open({ plan: c.plan });
    if (c.act) {
      await waitForStatus(page, 'Ready to play!');
      await c.act(page);
    }
    await waitForStatus(page, c.status);
    assert.equal(await page.isHidden('#statusAction'), true);
    await shot(page, `way-out-${c.name.replaceAll(' ', '-')}`);
    await context.close();
  });
}

test('a game that ends at its start names client-launch.log and opens the log folder', async () => {
  const { page, context } = await session.open({ plan: withPlan({ get_folder_links: { result: FOLDERS } }) });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  await page.evaluate(() => window.__test.emit('client-exited', { status: 1 }));
  await waitForStatus(page, 'Launch failed: Client exited with status 1 — see client-launch.log');
  assert.equal(await text(page, '#statusAction'), 'Open log folder');
  await shot(page, 'way-out-game-ended-at-start');
  await page.click('#statusAction');
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'open_url'));
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: FOLDERS.logFolder }]);
  // The next status takes the button away.
  await page.click('#checkUpdatesButton');
  await waitForStatus(page, 'All updates checked — Ready to play!');
  assert.equal(await page.isHidden('#statusAction'), true);
  await context.close();
});

test('the settings dialog opens the log folder and the game folder', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ get_folder_links: { result: FOLDERS }, open_url: [{ result: null }, { result: null }, { error: 'Failed to open URL: No such file or directory (os error 2)' }] }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#settingsButton');
  await shot(page, 'settings-folder-buttons');
  await page.click('#openLogFolder');
  await page.click('#openGameFolder');
  await page.waitForFunction(() => window.__test.calls.filter((c) => c.name === 'open_url').length === 2);
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args.url), [FOLDERS.logFolder, FOLDERS.gameFolder]);
  // An opener that cannot start is said, over the dialog.
  await page.click('#openGameFolder');
  await page.waitForSelector('#customAlertModal.active');
  assert.equal(await text(page, '#alertModalMessage'), 'Failed to open URL: No such file or directory (os error 2)');
  await context.close();
});

test('the folder buttons are not offered in an ordinary browser', async () => {
  const { page, context } = await session.open();
  await page.click('#settingsButton');
  assert.equal(await page.isHidden('#openLogFolder'), true);
  assert.equal(await page.isHidden('#openGameFolder'), true);
  await context.close();
});

test('a long unbroken error wraps inside the status area and the sidebar never scrolls sideways', async () => {
  const long = `Failed to fetch manifest: ${'x'.repeat(600)}`;
  for (const width of [1280, 900]) {
    const { page, context } = await session.open({
      width,
      plan: withPlan({
        get_characters: { result: [character('1', 'w'.repeat(20))] },
        check_for_updates: { result: clientOffer },
        download_update: { hold: true },
      }),
    });
    await waitForStatus(page, 'Downloading update...');
    await page.evaluate((label) => window.__test.emit('download-progress', { payload: { percentage: 40, speed: 12.5, eta: 3, label } }), 'y'.repeat(400));
    const measure = () => page.evaluate(() => {
      const panel = document.querySelector('.sidebar-panel');
      const status = document.getElementById('status');
      return {
        panelScroll: panel.scrollWidth,
        panelClient: panel.clientWidth,
        statusRight: status.getBoundingClientRect().right,
        sectionRight: document.querySelector('.status-section').getBoundingClientRect().right,
        overflowX: getComputedStyle(panel).overflowX,
      };
    });
    const fits = (sizes) => {
      assert.ok(sizes.panelScroll <= sizes.panelClient, `width ${width}: ${JSON.stringify(sizes)}`);
      assert.ok(sizes.statusRight <= sizes.sectionRight, `width ${width}: ${JSON.stringify(sizes)}`);
      assert.equal(sizes.overflowX, 'hidden');
    };
    fits(await measure());
    await page.evaluate((error) => window.__test.settle('download_update', { error }), long);
    await waitForStatus(page, `Download failed: ${long}`);
    fits(await measure());
    await shot(page, `long-error-${width}`);
    await context.close();
  }
});
