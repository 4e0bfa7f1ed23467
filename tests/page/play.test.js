import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, statuses, logLines, text, waitForStatus, withPlan, character, shot } from './harness.js';

const session = pageSession();

const settings = (closeOnLaunch, closeDelay = 5) => ({
  get_config: { result: { closeOnLaunch, autoUpdate: true, closeDelay } },
});

const windowOps = (page) => page.evaluate(() => window.__test.windowOps.slice());

test('Play with close-on-launch counts down and closes the window', async () => {
  const { page, context } = await session.open({
    clock: true,
    plan: withPlan({ ...settings(true, 3), get_characters: { result: [character('1', 'ashen')] } }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Closing in 3 seconds...');
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: 'ashen', password: 'ashen-pw' });
  assert.equal(await text(page, '#playButtonText'), 'LAUNCHED');

  await page.clock.runFor(1000);
  assert.equal(await text(page, '#status'), 'Closing in 2 seconds...');
  await page.clock.runFor(1000);
  assert.equal(await text(page, '#status'), 'Closing in 1 seconds...');
  await page.clock.runFor(999);
  assert.deepEqual(await windowOps(page), []);
  await page.clock.runFor(1);
  assert.deepEqual(await windowOps(page), ['close']);
  assert.equal(await text(page, '#status'), 'Closing in 1 seconds...');
  assert.equal(await page.isDisabled('#playButton'), true);
  const seen = await page.evaluate(() => window.__test.statuses);
  assert.ok(seen.indexOf('Client launched successfully') >= 0);
  await context.close();
});

test('Play without close-on-launch comes back after 2 s', async () => {
  const { page, context } = await session.open({ clock: true, plan: withPlan(settings(false)) });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  // No character: the launch is still attempted, with empty credentials.
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: '', password: '' });
  assert.equal(await text(page, '#playButtonText'), 'LAUNCHED');
  assert.equal(await page.isDisabled('#playButton'), true);

  await page.clock.runFor(1999);
  assert.equal(await text(page, '#playButtonText'), 'LAUNCHED');
  await page.clock.runFor(1);
  // The client still runs: the button says so, and may be pressed again.
  assert.equal(await text(page, '#playButtonText'), 'PLAYING');
  assert.equal(await text(page, '#status'), 'Ready to play!');
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.deepEqual(await windowOps(page), []);
  await context.close();
});

// The back end's watcher tells the page when the client Play started ends,
// however long after the start.
test('Play shows PLAYING until the client ends', async (t) => {
  const cases = [
    ['ends an hour later', 3600 * 1000, { status: 0 }],
    ['crashes later', 60 * 1000, { status: 4 }],
    ['ends cleanly at start', 0, { status: 0 }],
  ];
  for (const [name, after, payload] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ clock: true, plan: withPlan(settings(false)) });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await waitForStatus(page, 'Client launched successfully');
      await page.clock.runFor(after);
      await page.evaluate((p) => window.__test.emit('client-ended', p), payload);
      await page.clock.runFor(2000);
      assert.equal(await text(page, '#playButtonText'), 'PLAY');
      assert.equal(await text(page, '#status'), 'Ready to play!');
      assert.equal(await page.isEnabled('#playButton'), true);
      await context.close();
    });
  }
});

test('a second Play while the game runs asks first', async () => {
  const { page, context } = await session.open({
    clock: true,
    plan: withPlan({ ...settings(false), get_characters: { result: [character('1', 'ashen')] } }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#playButtonText'), 'PLAYING');
  await shot(page, 'play-while-playing');

  const question = async () => {
    await page.click('#playButton');
    await page.waitForSelector('#customAlertModal.active');
    return page.evaluate(() => document.getElementById('alertModalMessage').textContent);
  };
  assert.equal(await question(), 'The game is already running. Start another client?');
  await shot(page, 'play-second-client-question');
  await page.click('#alertCancelBtn');
  assert.equal((await calls(page, 'launch_client')).length, 1, 'no second client without a yes');
  assert.equal(await text(page, '#playButtonText'), 'PLAYING');
  assert.equal(await page.isEnabled('#playButton'), true);

  await question();
  await page.click('#alertOkBtn');
  await waitForStatus(page, 'Client launched successfully');
  assert.equal((await calls(page, 'launch_client')).length, 2);
  await page.clock.runFor(2000);

  // Two clients run: the first to end leaves the other one playing.
  await page.evaluate(() => window.__test.emit('client-ended', { status: 0 }));
  assert.equal(await text(page, '#playButtonText'), 'PLAYING');
  await page.evaluate(() => window.__test.emit('client-ended', { signal: 15 }));
  assert.equal(await text(page, '#playButtonText'), 'PLAY');
  // With nothing running, Play starts at once.
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  assert.equal((await calls(page, 'launch_client')).length, 3);
  await context.close();
});

test('Play sends the selected character and its plain password', async (t) => {
  // Encrypted by hand with: openssl enc -aes-256-cbc -md md5 -salt -pass pass:<legacy passphrase> -base64
  const legacy = 'U2FsdGVkX18upqQ9BsOQen+62J7z7crbafut6STYC18=';
  const cases = [
    ['first marked character is selected', [character('1', 'aldo'), character('2', 'brin', { quickLaunch: true })], 'brin', 'brin-pw'],
    ['without marks the first one', [character('1', 'aldo'), character('2', 'brin')], 'aldo', 'aldo-pw'],
    ['an older record with only password', [{ id: '1', username: 'cole', password: 'old-pw', quickLaunch: false }], 'cole', 'old-pw'],
    ['a legacy encrypted password', [character('1', 'dara', { passwordHash: legacy })], 'dara', 'secret'],
  ];
  for (const [name, list, username, password] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({
        plan: withPlan({ get_characters: { result: list } }),
      });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await waitForStatus(page, 'Client launched successfully');
      assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username, password });
      await context.close();
    });
  }
});

test('a failed launch gives the button back at once', async () => {
  // A missing client.jar runs the update check instead (below).
  const error = 'Failed to launch client with java: No such file or directory (os error 2)';
  const { page, context } = await session.open({
    plan: withPlan({ launch_client: { error } }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  // With what to do about it below the back end's words.
  const hint = "Java 17 or later is needed: install it with your system's package manager (on Debian: default-jre)";
  await waitForStatus(page, `Launch failed: ${error}\n${hint}`);
  assert.equal(await text(page, '#playButtonText'), 'PLAY');
  assert.equal(await page.isEnabled('#playButton'), true);
  // The developer tools are off in the launcher: the log is where it shows.
  await page.waitForFunction(
    (e) => window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith(`[ERROR] Launch failed: ${e}`)),
    error,
  );
  await context.close();
});

// The back end's watcher looks once, two seconds after the start, and tells
// the page when the client has already ended.
test('a client that ends at start is a failed launch', async (t) => {
  const exited = 'Launch failed: Client exited with status 1 — see client-launch.log';
  const killed = 'Launch failed: Client was ended by signal 9 — see client-launch.log';
  const cases = [
    ['before the button comes back', settings(false), 'Client launched successfully', 0, { status: 1 }, exited],
    ['after the button came back', settings(false), 'Ready to play!', 2000, { status: 1 }, exited],
    ['killed by a signal', settings(false), 'Client launched successfully', 0, { signal: 9 }, killed],
    // The window stays open: closing it would take the failure with it.
    ['during the close countdown', settings(true, 3), 'Closing in 2 seconds...', 1000, { status: 1 }, exited],
  ];
  for (const [name, plan, shownBefore, wait, payload, failure] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ clock: true, plan: withPlan(plan) });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await page.waitForFunction(() => document.getElementById('playButtonText').textContent === 'LAUNCHED');
      await page.clock.runFor(wait);
      assert.equal(await text(page, '#status'), shownBefore);

      await page.evaluate((p) => window.__test.emit('client-exited', p), payload);
      assert.equal(await text(page, '#status'), failure);
      assert.equal(await text(page, '#playButtonText'), 'PLAY');
      assert.equal(await page.isEnabled('#playButton'), true);

      // No timer of the launch takes the failure back or closes the window.
      await page.clock.runFor(10000);
      assert.equal(await text(page, '#status'), failure);
      assert.equal(await page.isEnabled('#playButton'), true);
      assert.deepEqual(await windowOps(page), []);
      await page.waitForFunction(
        (f) => window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith(`[ERROR] ${f}`)),
        failure,
      );
      await context.close();
    });
  }
});

test('Quick Play launches every marked character', async (t) => {
  const cases = [
    ['one character', [character('1', 'aldo', { quickLaunch: true }), character('2', 'brin')], 'Launched 1 client with Quick Play'],
    [
      'two characters',
      [character('1', 'aldo', { quickLaunch: true }), character('2', 'brin'), character('3', 'cole', { quickLaunch: true })],
      'Launched 2 clients with Quick Play',
    ],
  ];
  for (const [name, list, status] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({
        clock: true,
        plan: withPlan({ get_characters: { result: list } }),
      });
      await waitForStatus(page, 'Ready to play!');
      const marked = list.filter((c) => c.quickLaunch);
      assert.equal(
        await text(page, '#quickPlayCount'),
        `${marked.length} character${marked.length > 1 ? 's' : ''} enabled`,
      );
      await page.click('#quickPlayButton');
      await waitForStatus(page, status);
      assert.deepEqual((await calls(page, 'launch_quick_play'))[0].args, {
        credentials: marked.map((c) => ({ username: c.username, password: c.passwordHash })),
      });
      assert.equal(await page.isDisabled('#quickPlayButton'), true);
      // Quick Play leaves the Play button alone.
      assert.equal(await text(page, '#playButtonText'), 'PLAY');
      assert.equal(await page.isEnabled('#playButton'), true);

      await page.clock.runFor(2000);
      assert.equal(await text(page, '#status'), 'Ready to play!');
      assert.equal(await page.isEnabled('#quickPlayButton'), true);
      await context.close();
    });
  }
});

test('a failed Quick Play shows the error and gives the button back', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] },
      launch_quick_play: { error: 'Java runtime not found' },
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#quickPlayButton');
  await waitForStatus(page, 'Quick Play launch failed: Java runtime not found');
  assert.equal(await page.isEnabled('#quickPlayButton'), true);
  await page.waitForFunction(() =>
    window.__test.calls.some(
      (c) => c.name === 'write_log' && c.args.message.endsWith('[ERROR] Quick Play launch failed: Java runtime not found'),
    ),
  );
  await context.close();
});

test('the window buttons go through the bridge', async () => {
  const { page, context } = await session.open({ plan: withPlan({}) });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#minimize');
  await page.click('#close');
  assert.deepEqual(await windowOps(page), ['minimize', 'close']);
  await context.close();
});

test('dialog texts are plain text, never markup', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      check_launcher_updates: {
        result: { updateAvailable: true, latestVersion: '<b>2</b>', mandatory: true },
      },
      download_launcher_update: { error: '<img src=x onerror="window.__owned=1">' },
    }),
  });
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await page.locator('#alertModalMessage *').count(), 0);
  assert.match(await text(page, '#alertModalMessage'), /\(v<b>2<\/b>\)[^]*<img src=x/);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await context.close();
});

// Redrawing the character views (the character dialog does it on opening)
// used to hand Quick Play back in the middle of its launch or countdown, so a
// second batch of clients could start while the launcher was closing.
test('Quick Play stays disabled through its launch and countdown, whatever redraws it', async () => {
  const { page, context } = await session.open({
    clock: true,
    plan: withPlan({
      ...settings(true, 3),
      get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] },
      launch_quick_play: { hold: true },
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  const redraw = async () => {
    await page.click('#characterManagement');
    await page.locator('#characterModal.active').waitFor();
    await page.click('#closeCharacterModalBtn');
  };
  await page.click('#quickPlayButton');
  await redraw();
  assert.equal(await page.isDisabled('#quickPlayButton'), true, 'during the launch');

  await page.evaluate(() => window.__test.settle('launch_quick_play', { result: null }));
  await waitForStatus(page, 'Closing in 3 seconds...');
  await redraw();
  assert.equal(await page.isDisabled('#quickPlayButton'), true, 'during the countdown');
  // Play cannot start another client while the launcher closes either.
  assert.equal(await page.isDisabled('#playButton'), true);
  await page.clock.runFor(3000);
  assert.deepEqual(await windowOps(page), ['close']);
  assert.equal((await calls(page, 'launch_quick_play')).length, 1);
  await context.close();
});

test('Play with close-on-launch keeps Quick Play disabled through the countdown', async () => {
  const { page, context } = await session.open({
    clock: true,
    plan: withPlan({ ...settings(true, 3), get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] } }),
  });
  await waitForStatus(page, 'Ready to play!');
  await page.click('#playButton');
  await waitForStatus(page, 'Closing in 3 seconds...');
  await page.click('#characterManagement');
  await page.click('#closeCharacterModalBtn');
  assert.equal(await page.isDisabled('#quickPlayButton'), true);
  await context.close();
});

// The back end's two texts for a missing or broken client.jar promise that
// Play downloads it: Play keeps that promise by running the update check.
test('Play without a usable client runs the update check, which downloads it', async (t) => {
  const cases = [
    ['no client.jar', 'Client JAR not found. Click Play to download the client first.'],
    ['a corrupt client.jar', 'Client JAR is corrupt (likely a failed download). Click Play to re-download the client.'],
  ];
  for (const [name, error] of cases) {
    await t.test(name, async () => {
      const offered = { updateAvailable: true, version: '318', currentVersion: '', file: { os: 'standalone', version: '318' } };
      const { page, context } = await session.open({
        plan: withPlan({
          // The start-up check found the client in place; it has gone since.
          check_for_updates: [{ result: { updateAvailable: false, version: '317', currentVersion: '317' } }, { result: offered }],
          launch_client: { error },
          download_update: { hold: true },
        }),
      });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
      assert.deepEqual((await calls(page, 'download_update'))[0].args, { updateInfo: offered });
      assert.equal(await text(page, '#status'), 'Downloading update...');
      assert.equal(await text(page, '#playButtonText'), 'PLAY');
      assert.equal(await page.isDisabled('#playButton'), true);

      await page.evaluate(() => window.__test.settle('download_update', { result: null }));
      await waitForStatus(page, 'Update complete - Ready to play!');
      await waitForStatus(page, 'Ready to play!');
      assert.equal(await page.isEnabled('#playButton'), true);
      const seen = await statuses(page);
      assert.ok(!seen.some((s) => s.includes('Click Play')), seen.join(' | '));
      assert.ok((await logLines(page)).some((l) => l.endsWith(`[ERROR] Launch failed: ${error}`)));
      await context.close();
    });
  }
});

// Whatever keeps Play from starting the game keeps Quick Play from it too.
test('Quick Play is disabled whenever the update sequence disables Play', async (t) => {
  const marked = { get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] } };
  const mandatory = { updateAvailable: true, latestVersion: '1.5.0', mandatory: true, currentVersion: '1.4.2' };
  const cases = [
    ['while the check runs', { check_for_updates: { hold: true } },
      (page) => page.waitForFunction(() => window.__test.pending.check_for_updates?.length === 1)],
    ['during the client download', {
      check_for_updates: { result: { updateAvailable: true, version: '318' } },
      download_update: { hold: true },
    }, (page) => page.waitForFunction(() => window.__test.pending.download_update?.length === 1)],
    ['during a launcher update', {
      check_launcher_updates: { result: mandatory },
      download_launcher_update: { hold: true },
    }, (page) => page.waitForFunction(() => window.__test.pending.download_launcher_update?.length === 1)],
    ['after a failed mandatory launcher update', {
      check_launcher_updates: { result: mandatory },
      download_launcher_update: { error: 'Checksum mismatch' },
    }, async (page) => {
      await page.locator('#customAlertModal.active').waitFor();
      await page.click('#alertOkBtn');
      await page.waitForFunction(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates');
    }],
  ];
  for (const [name, changes, reach] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: withPlan({ ...marked, ...changes }) });
      await reach(page);
      assert.equal(await text(page, '#quickPlayCount'), '1 character enabled');
      assert.equal(await page.isDisabled('#playButton'), true);
      assert.equal(await page.isDisabled('#quickPlayButton'), true);
      // Redrawing the character views does not hand it back either.
      await page.click('#characterManagement');
      await page.click('#closeCharacterModalBtn');
      assert.equal(await page.isDisabled('#quickPlayButton'), true);
      assert.equal((await calls(page, 'launch_quick_play')).length, 0);
      await context.close();
    });
  }
});

test('Quick Play comes back with Play when the sequence ends', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] },
      check_cache_updates: { hold: true },
    }),
  });
  await page.waitForFunction(() => window.__test.pending.check_cache_updates?.length === 1);
  assert.equal(await page.isDisabled('#quickPlayButton'), true);
  await page.evaluate(() => window.__test.settle('check_cache_updates', { result: { updateAvailable: false } }));
  await waitForStatus(page, 'Ready to play!');
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await page.isEnabled('#quickPlayButton'), true);
  await context.close();
});
