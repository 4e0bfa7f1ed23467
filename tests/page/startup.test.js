import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  pageSession,
  calls,
  statuses,
  logLines,
  text,
  waitForStatus,
  inOrder,
  upToDate,
  withPlan,
  distDir,
} from './harness.js';

const session = pageSession();

test('built head keeps its order and ends with the policy placeholder', () => {
  const html = fs.readFileSync(path.join(distDir, 'index.html'), 'utf8');
  const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
  const tags = [...head.matchAll(/<(meta|title|link|script)\b[^>]*>/g)].map((m) => m[0]);
  const expected = [
    /^<meta charset="UTF-8"/,
    /^<meta name="viewport" content="width=device-width, initial-scale=1.0"/,
    /^<title>/,
    /^<link rel="icon"[^>]*href="\/icon.png"/,
    // The font service is the page's own origin: no early connection to make.
    /^<link rel="stylesheet" href="\/fonts\/fonts.css"/,
    /^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">/,
    /^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/,
    /^<meta http-equiv="Content-Security-Policy" content="__CSP_POLICY__"/,
  ];
  assert.equal(tags.length, expected.length, tags.join('\n'));
  tags.forEach((tag, i) => assert.match(tag, expected[i]));
  assert.match(head, /<title>Razoriv<\/title>/);

  // The bundle opens with the cryptography library, ahead of the page's code.
  const script = head.match(/src="\/(assets\/[^"]+\.js)"/)[1];
  const js = fs.readFileSync(path.join(distDir, script), 'utf8');
  assert.ok(js.indexOf('CryptoJS') >= 0 && js.indexOf('CryptoJS') < js.indexOf('launcherBridge'));
});

test('the bundled font style sheet names only files that ship, each family with its licence', () => {
  const css = fs.readFileSync(path.join(distDir, 'fonts', 'fonts.css'), 'utf8');
  const faces = [...css.matchAll(/@font-face \{([^}]*)\}/g)].map(([, body]) => ({
    family: body.match(/font-family: '([^']+)'/)[1],
    weight: Number(body.match(/font-weight: (\d+)/)[1]),
    file: body.match(/src: url\(\.\/([^)]+)\) format\('woff2'\)/)[1],
  }));
  const weights = (family) => [...new Set(faces.filter((f) => f.family === family).map((f) => f.weight))];
  assert.deepEqual(weights('Cinzel'), [700, 900]);
  assert.deepEqual(weights('Outfit'), [400, 500, 600, 700]);
  for (const { file } of faces) {
    const bytes = fs.readFileSync(path.join(distDir, 'fonts', file));
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'wOF2', file);
  }
  for (const family of ['Cinzel', 'Outfit']) {
    assert.match(fs.readFileSync(path.join(distDir, 'fonts', `${family}-OFL.txt`), 'utf8'), /SIL OPEN FONT LICENSE Version 1\.1/);
  }
});

test('state at load, before the page script gets anywhere', async () => {
  // The first log line never completes, so start-up stays at step 1.
  const { page, context, errors } = await session.open({
    plan: withPlan({ write_log: { hold: true } }),
  });
  await page.waitForFunction(() => window.__test.calls.length > 0);
  const state = await page.evaluate(() => ({
    play: document.getElementById('playButton').disabled,
    playText: document.getElementById('playButtonText').textContent,
    quickPlay: document.getElementById('quickPlayButton').disabled,
    quickPlayCount: document.getElementById('quickPlayCount').textContent,
    status: document.getElementById('status').textContent,
    progressShown: getComputedStyle(document.getElementById('progressContainer')).display !== 'none',
    openDialogs: [...document.querySelectorAll('.modal')].filter((m) => getComputedStyle(m).display !== 'none').length,
    menuShown: getComputedStyle(document.getElementById('contextMenu')).display !== 'none',
    version: document.getElementById('versionText').textContent,
    windowButtonsShown: ['minimize', 'close'].every((id) => !document.getElementById(id).hidden),
    dragRegion: document.querySelector('.navbar').hasAttribute('data-drag-region'),
  }));
  assert.deepEqual(state, {
    play: true,
    playText: 'PLAY',
    quickPlay: true,
    quickPlayCount: '0 characters enabled',
    status: 'Initializing...',
    progressShown: false,
    openDialogs: 0,
    menuShown: false,
    version: 'Launcher v1.4.1',
    windowButtonsShown: true,
    dragRegion: true,
  });
  // Handlers are attached only in step 6: a click now does nothing.
  await page.click('#checkUpdatesButton');
  assert.equal(await text(page, '#status'), 'Initializing...');
  assert.deepEqual(errors, []);
  await context.close();
});

test('start-up with everything up to date', async () => {
  const { page, context, errors } = await session.open({ plan: upToDate });
  await page.waitForFunction(() =>
    window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith('Initialization Complete ===')),
  );

  const lines = await logLines(page);
  for (const line of lines) assert.match(line, /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[INFO\] /);
  const messages = lines.map((l) => l.replace(/^\[[^\]]+\] \[INFO\] /, ''));
  assert.deepEqual(messages.slice(0, 3), [
    '=== Razoriv Launcher Starting ===',
    'Launcher bridge present: true',
    `User Agent: ${await page.evaluate(() => navigator.userAgent)}`,
  ]);
  assert.deepEqual(messages.slice(3), [
    'Loading configuration...',
    'Loading characters...',
    'Setting up event listeners...',
    'Fetching recent updates...',
    'Starting fetchRecentUpdates()',
    'Fetching from: https://razoriv.com/api/updates/latest',
    'Using launcher back end to fetch updates (fetch_updates)',
    'Launcher response: null',
    'Successfully got data. Updates count: 0',
    'No updates available or invalid data structure',
    'Setting up View All button',
    'fetchRecentUpdates() completed',
    'Checking for launcher updates...',
    'Launcher up to date or no valid package (local=1.4.2, remote=1.4.2)',
    '=== Launcher Initialization Complete ===',
  ]);

  const order = (await calls(page)).map((c) => c.name).filter((n) => n !== 'write_log');
  assert.deepEqual(order, [
    'get_config',
    'get_characters',
    'fetch_updates',
    'get_launcher_version',
    'check_launcher_updates',
    'check_for_updates',
    'check_cache_updates',
  ]);
  assert.ok(
    inOrder(await statuses(page), [
      'Checking for updates...',
      'Checking for launcher updates...',
      'Checking for client updates...',
      'Checking for cache updates...',
      'Ready to play!',
    ]),
  );
  assert.equal(await text(page, '#status'), 'Ready to play!');
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await text(page, '#versionText'), 'Launcher v1.4.2 · Client 317');
  assert.equal(await page.getAttribute('#status', 'class'), 'status-text');
  assert.equal(await text(page, '#checkUpdatesButton'), 'Check for Updates');
  assert.deepEqual(errors, []);
  await context.close();
});

test('each log line waits for the previous one to be written', async () => {
  const { page, context } = await session.open({ plan: withPlan({ write_log: { hold: true } }) });
  const written = [];
  while (!written.some((l) => l.endsWith('=== Launcher Initialization Complete ==='))) {
    await page.waitForFunction(() => window.__test.pending.write_log?.length > 0);
    // Never more than one line in flight.
    assert.equal(await page.evaluate(() => window.__test.pending.write_log.length), 1);
    written.push(
      await page.evaluate(() => {
        const line = window.__test.calls.filter((c) => c.name === 'write_log').at(-1).args.message;
        window.__test.settle('write_log', { result: null });
        return line;
      }),
    );
  }
  assert.equal(written.length, 18);
  assert.equal(await text(page, '#status'), 'Ready to play!');
  await context.close();
});

test('settings from the back end reach the controls', async () => {
  const { page, context } = await session.open({
    plan: withPlan({ get_config: { result: { closeOnLaunch: true, autoUpdate: true, closeDelay: 9 } } }),
  });
  await waitForStatus(page, 'Ready to play!');
  assert.equal(await page.isChecked('#closeOnLaunch'), true);
  assert.equal(await page.inputValue('#closeDelay'), '9');
  assert.equal(await text(page, '#closeDelayValue'), '9');
  await context.close();
});

test('a failing log or settings read never stops start-up', async () => {
  const { page, context, errors } = await session.open({
    plan: withPlan({
      write_log: { error: 'Failed to open log file: Permission denied' },
      get_config: { error: 'boom' },
      get_characters: { error: 'boom' },
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  assert.equal(await page.isEnabled('#playButton'), true);
  assert.equal(await text(page, '#closeDelayValue'), '5');
  assert.equal(await page.locator('.modal.active').count(), 0);
  // A log that cannot be written is never retried nor reported to itself.
  const lines = await logLines(page);
  assert.equal(new Set(lines).size, lines.length);
  assert.ok(!lines.some((l) => l.includes('write_log') || l.includes('Failed to open log file')));
  assert.deepEqual(errors, []);
  await context.close();
});

// The developer tools are off in the launcher, so launcher.log is the only
// place a failure the player is not shown can be found afterwards.
test('failures kept from the player reach launcher.log at ERROR', async (t) => {
  const cases = [
    ['settings cannot be read', { get_config: { error: 'boom' } }, 'Loading settings failed: boom'],
    [
      'launcher check fails',
      { check_launcher_updates: { error: 'Failed to fetch config: timeout' } },
      'Update check failed: Failed to fetch config: timeout',
    ],
    [
      'cache check fails',
      { check_cache_updates: { error: 'Failed to fetch cache version: 404' } },
      'Cache update failed: Failed to fetch cache version: 404',
    ],
    [
      'cache download fails',
      { check_cache_updates: { result: { updateAvailable: true } }, download_cache: { error: 'Failed to extract cache: disk full' } },
      'Cache update failed: Failed to extract cache: disk full',
    ],
  ];
  for (const [name, changes, line] of cases) {
    await t.test(name, async () => {
      const { page, context, errors } = await session.open({ plan: withPlan(changes) });
      await page.waitForFunction(() =>
        window.__test.calls.some((c) => c.name === 'write_log' && c.args.message.endsWith('Initialization Complete ===')),
      );
      const lines = await logLines(page);
      const errorLines = lines.filter((l) => / \[ERROR\] /.test(l));
      assert.deepEqual(
        errorLines.map((l) => l.replace(/^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[ERROR\] /, '')),
        [line],
      );
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('a check that fails or answers nothing ends in "Ready to play anyway"', async (t) => {
  const cases = [
    ['launcher check fails', { check_launcher_updates: { error: 'Failed to fetch config: timeout' } }],
    ['client check fails', { check_for_updates: { error: 'Failed to fetch manifest: 404' } }],
    ['launcher check answers nothing', { check_launcher_updates: { result: null } }],
  ];
  for (const [name, changes] of cases) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: withPlan(changes) });
      await waitForStatus(page, 'Update check failed - Ready to play anyway');
      assert.equal(await page.isEnabled('#playButton'), true);
      assert.equal(await page.isEnabled('#checkUpdatesButton'), true);
      assert.equal(await text(page, '#checkUpdatesButton'), 'Check for Updates');
      assert.equal(await page.getAttribute('#status', 'class'), 'status-text');
      assert.equal((await calls(page, 'check_cache_updates')).length, 0);
      await context.close();
    });
  }
});

test('get_launcher_version failing is ignored', async () => {
  const { page, context } = await session.open({
    plan: withPlan({
      get_launcher_version: { error: 'nope' },
      check_launcher_updates: { result: { updateAvailable: false, latestVersion: '', mandatory: false } },
      check_for_updates: { result: { updateAvailable: false } },
    }),
  });
  await waitForStatus(page, 'Ready to play!');
  assert.equal(await text(page, '#versionText'), 'Launcher v1.4.1');
  const lines = await logLines(page);
  assert.ok(lines.some((l) => l.endsWith('Launcher up to date or no valid package (local=1.4.1, remote=?)')));
  await context.close();
});
