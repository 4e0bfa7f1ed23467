// A site that accepts connections and never answers holds every check until
// its time-out. Ten seconds after the page's start an installed client is
// offered instead; the checks go on and their outcome is shown when it
// comes. The page's clock is a test clock: nothing here waits for real.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, statuses, logLines, text, waitForStatus, withPlan, character } from './harness.js';

const session = pageSession();

const NOTICE = 'The game site is not answering — you can play the installed client';
const installed = { get_installed_client: { result: { installed: true, version: '317' } } };
const marked = { get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] } };
const silentNews = { fetch_updates: { hold: true } };
const mandatory = { currentVersion: '1.4.2', updateAvailable: true, latestVersion: '1.5.0', mandatory: true };

const pending = (page, name) => page.waitForFunction((n) => window.__test.pending[n]?.length === 1, name);
const settle = (page, name, outcome) => page.evaluate(([n, o]) => window.__test.settle(n, o), [name, outcome]);
const buttons = (page) =>
  page.evaluate(() => ({
    play: !document.getElementById('playButton').disabled,
    quickPlay: !document.getElementById('quickPlayButton').disabled,
  }));

test('a silent site: after 10 s Play and Quick Play start the installed client', async () => {
  const { page, context } = await session.open({ clock: true, plan: withPlan({ ...installed, ...marked, ...silentNews }) });
  await pending(page, 'fetch_updates');
  await page.clock.runFor(9999);
  assert.deepEqual(await buttons(page), { play: false, quickPlay: false });
  assert.equal(await text(page, '#status'), 'Initializing...');

  await page.clock.runFor(1);
  await waitForStatus(page, NOTICE);
  assert.deepEqual(await buttons(page), { play: true, quickPlay: true });
  assert.equal(await text(page, '#versionText'), 'Launcher v1.4.1 · Client 317');
  assert.ok((await logLines(page)).some((l) => l.endsWith(`[INFO] ${NOTICE}`)));

  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: 'aldo', password: 'aldo-pw' });
  await page.click('#quickPlayButton');
  await waitForStatus(page, 'Launched 1 client with Quick Play');
  assert.equal((await calls(page, 'launch_quick_play')).length, 1);
  await context.close();
});

test('a silent site that answers later: its outcome is shown as usual', async (t) => {
  const cases = [
    [
      'the checks fail',
      { check_launcher_updates: { hold: true } },
      async (page) => {
        // Still nothing from the site: the notice stays while the checks run.
        await pending(page, 'check_launcher_updates');
        assert.equal(await text(page, '#status'), NOTICE);
        assert.deepEqual(await buttons(page), { play: true, quickPlay: true });
        await settle(page, 'check_launcher_updates', { error: 'Failed to fetch config: Timeout was reached' });
        // With what to do about a site that does not answer.
        await waitForStatus(
          page,
          'Update check failed - Ready to play anyway\n' +
            'The game site could not be reached: check your internet connection, then press "Check for Updates".',
        );
        assert.deepEqual(await buttons(page), { play: true, quickPlay: true });
      },
    ],
    [
      'a client update is found and downloaded',
      { check_for_updates: { result: { updateAvailable: true, version: '318', currentVersion: '317' } }, download_update: { hold: true } },
      async (page) => {
        await pending(page, 'download_update');
        assert.equal(await text(page, '#status'), 'Downloading update...');
        assert.deepEqual(await buttons(page), { play: false, quickPlay: false });
        await settle(page, 'download_update', { result: null });
        await waitForStatus(page, 'Update complete - Ready to play!');
        await waitForStatus(page, 'Ready to play!');
        assert.deepEqual(await buttons(page), { play: true, quickPlay: true });
        assert.equal(await text(page, '#versionText'), 'Launcher v1.4.2 · Client 318');
      },
    ],
    [
      'a mandatory launcher update fails',
      { check_launcher_updates: { result: mandatory }, download_launcher_update: { error: 'Checksum mismatch' } },
      async (page) => {
        await page.locator('#customAlertModal.active').waitFor();
        assert.equal(await text(page, '#status'), 'Launcher update required — please try again');
        await page.click('#alertOkBtn');
        await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates');
        assert.deepEqual(await buttons(page), { play: false, quickPlay: false });
        assert.equal((await calls(page, 'check_for_updates')).length, 0);
      },
    ],
  ];
  for (const [name, later, outcome] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({
        clock: true,
        plan: withPlan({ ...installed, ...marked, ...silentNews, ...later }),
      });
      await pending(page, 'fetch_updates');
      await page.clock.runFor(10000);
      await waitForStatus(page, NOTICE);
      await settle(page, 'fetch_updates', { error: 'Failed to fetch updates: Timeout was reached' });
      await outcome(page);
      await context.close();
    });
  }
});

test('nothing changes at 10 s unless the start-up still waits for the site with a client installed', async (t) => {
  const cases = [
    ['no client installed', { ...silentNews, get_installed_client: { result: { installed: false, version: '' } } },
      (page) => pending(page, 'fetch_updates'), 'Initializing...', false],
    ['the site answered', {}, (page) => waitForStatus(page, 'Ready to play!'), 'Ready to play!', true],
    ['a client download under way', {
      check_for_updates: { result: { updateAvailable: true, version: '318' } },
      download_update: { hold: true },
    }, (page) => pending(page, 'download_update'), 'Downloading update...', false],
    ['a cache download under way', {
      check_cache_updates: { result: { updateAvailable: true } },
      download_cache: { hold: true },
    }, (page) => pending(page, 'download_cache'), 'Downloading game cache...', false],
    ['a launcher update under way', {
      check_launcher_updates: { result: mandatory },
      download_launcher_update: { hold: true },
    }, (page) => pending(page, 'download_launcher_update'), 'Updating launcher to v1.5.0...', false],
    ['a failed mandatory launcher update', {
      check_launcher_updates: { result: mandatory },
      download_launcher_update: { error: 'Checksum mismatch' },
    }, (page) => page.locator('#customAlertModal.active').waitFor(), 'Launcher update required — please try again', false],
  ];
  for (const [name, changes, reach, status, playable] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ clock: true, plan: withPlan({ ...installed, ...marked, ...changes }) });
      await reach(page);
      await page.clock.runFor(10000);
      if (changes.get_installed_client) {
        await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'get_installed_client'));
      }
      // Whatever the timer started has finished by the next round trip.
      await page.evaluate(() => null);
      assert.ok(!(await statuses(page)).includes(NOTICE), (await statuses(page)).join(' | '));
      assert.equal(await text(page, '#status'), status);
      assert.deepEqual(await buttons(page), { play: playable, quickPlay: playable });
      await context.close();
    });
  }
});
