// A player's journeys through the built launcher: its real window and page,
// its back end, the real keyring, against a site on 127.0.0.1. Each test
// drives the page with real pointer and key presses and checks what the
// launcher left behind: the statuses and progress the page showed (recorded
// from the start), files, and how the stand-in programs were started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildArchives, startSite, sha256, CLIENT_VERSION, CACHE_VERSION, NEWER_LAUNCHER } from './site.js';
import { makePlayer, runsOf, eventually, Launcher } from './launcher.js';
import { freePort } from './ports.js';

// A journey that hangs fails, and its launcher is stopped.
const journeyTest = (name, fn) => test(name, { timeout: 120000 }, fn);

const JAVA_OPTIONS = [
  '-Xmx2G',
  '-Xms512M',
  '--add-opens',
  'java.base/java.lang=ALL-UNNAMED',
  '--add-opens',
  'java.base/java.util=ALL-UNNAMED',
  '--add-opens',
  'java.base/java.lang.reflect=ALL-UNNAMED',
];

const clientArgs = (player, username, password) => [
  ...JAVA_OPTIONS,
  `-Dlauncher.username=${username}`,
  `-Dlauncher.password=${password}`,
  '-jar',
  path.join(player.dataDir, 'client.jar'),
  `-username:${username}`,
  `-password:${password}`,
];

// True when `wanted` occurs in `seen` in this order.
function inOrder(seen, wanted) {
  let i = 0;
  for (const s of seen) if (s === wanted[i]) i += 1;
  return i === wanted.length;
}

// The percentages one download showed in the details line, in order.
const percentagesOf = (journal, label) =>
  journal.details
    .filter((line) => line.startsWith(`${label} — `))
    .map((line) => Number(/ — (\d+)%/.exec(line)?.[1] ?? 0));

function assertMovedTo100(percentages, label) {
  assert.ok(percentages.some((p) => p > 0 && p < 100), `${label}: no step between 0 and 100: ${percentages}`);
  assert.equal(percentages.at(-1), 100, `${label}: did not end at 100: ${percentages}`);
  for (let i = 1; i < percentages.length; i += 1) {
    assert.ok(percentages[i] >= percentages[i - 1], `${label}: went back: ${percentages}`);
  }
}

// Characters as an earlier launcher stored them, password in the file: the
// launcher moves it into the keyring on the first start.
function seedCharacters(player, characters) {
  fs.mkdirSync(player.settingsDir, { recursive: true });
  const now = Date.now();
  const records = characters.map(([username, password, quickLaunch], i) => ({
    id: String(now + i),
    username,
    passwordHash: password,
    quickLaunch,
    createdAt: new Date(now + i).toISOString(),
  }));
  fs.writeFileSync(path.join(player.settingsDir, 'characters.json'), JSON.stringify(records, null, 2));
}

let archives;
let scratch;
before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'razoriv-journey-site-'));
  archives = buildArchives(scratch);
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A player, a site and a started launcher, all taken down after the test.
async function journey(t, siteOptions) {
  const player = makePlayer();
  const site = siteOptions === null ? null : await startSite(archives, siteOptions);
  const launchers = [];
  const start = async () => {
    const siteBase = site ? site.base : `http://127.0.0.1:${await freePort()}`;
    const launcher = await Launcher.start(player, { siteBase, openGate: site?.armGate() });
    launchers.push(launcher);
    return launcher;
  };
  t.after(async () => {
    for (const l of launchers) await l.stop();
    if (site) await site.close();
    player.remove();
  });
  return { player, site, start };
}

journeyTest('first start online: news with pictures, client and cache downloaded, ready to play', async (t) => {
  const { player, site, start } = await journey(t, {});
  const launcher = await start();
  await launcher.untilStatus('Ready to play!');
  const journal = await launcher.journal();

  assert.ok(
    inOrder(journal.statuses, [
      'Checking for updates...',
      'Checking for launcher updates...',
      'Checking for client updates...',
      'Downloading update...',
      'Update complete - Ready to play!',
      'Checking for cache updates...',
      'Downloading game cache...',
      'Ready to play!',
    ]),
    JSON.stringify(journal.statuses),
  );
  assertMovedTo100(percentagesOf(journal, 'Downloading client update...'), 'client');
  assertMovedTo100(percentagesOf(journal, 'Downloading game cache...'), 'cache');
  assert.ok(journal.bar.some((w) => w > 0 && w < 100), `bar: ${journal.bar}`);
  assert.ok(journal.bar.includes(100), `bar: ${journal.bar}`);

  // The cards are drawn before the sequence starts; the pictures come from
  // the site and are shown at their own size.
  const cards = await launcher.until(() => {
    const found = [...document.querySelectorAll('.update-card')].map((card) => {
      const img = card.querySelector('img');
      return { title: card.querySelector('h4').textContent, width: img && img.complete ? img.naturalWidth : 0 };
    });
    return found.length === 2 && found.every((c) => c.width > 0) && found;
  });
  assert.deepEqual(cards, [
    { title: 'Storm season opens', width: 128 },
    { title: 'The forge is lit', width: 32 },
  ]);
  assert.ok(site.requests.includes('/news/storm.png') && site.requests.includes('/news/forge.png'));
  assert.equal(await launcher.page(() => document.getElementById('playButton').disabled), false);
  assert.equal(
    await launcher.page(() => document.getElementById('versionText').textContent),
    `Launcher v1.4.2 · Client ${CLIENT_VERSION}`,
  );

  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.clientJar));
  const manifest = JSON.parse(fs.readFileSync(path.join(player.dataDir, 'manifest.json'), 'utf8'));
  assert.equal(manifest.latest.standalone, CLIENT_VERSION);
  assert.equal(manifest.files[0].hash, sha256(archives.clientJar));
  for (const [name, bytes] of Object.entries(archives.cacheFiles)) {
    assert.ok(fs.readFileSync(path.join(player.gameDir, name)).equals(bytes), name);
  }
  assert.ok(!fs.existsSync(path.join(player.gameDir, 'cache.zip')));
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.ok(log.includes(`Cache updated to version ${CACHE_VERSION}`), log);
});

journeyTest('play with a character: the client gets its exact command line and its output is logged', async (t) => {
  const { player, start } = await journey(t, {});
  seedCharacters(player, [['Zed', 'storm pass', false]]);
  const launcher = await start();
  await launcher.untilStatus('Ready to play!');
  await launcher.click('#playButton');
  await launcher.untilStatus('Client launched successfully');

  const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
  assert.deepEqual(run.args, clientArgs(player, 'Zed', 'storm pass'));
  assert.equal(run.cwd, player.dataDir);
  const clientLog = path.join(player.dataDir, 'client-launch.log');
  await eventually('the client output in client-launch.log', () =>
    fs.existsSync(clientLog) && fs.readFileSync(clientLog, 'utf8').includes('is up'));
  assert.equal(fs.readFileSync(clientLog, 'utf8'), `stand-in client for ${run.args.join(' ')} is up\n`);
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.match(log, /Launching client for user 'Zed' with 14 args \(java=java, log=.*client-launch\.log\)/);
  assert.ok(!log.includes('storm pass'), 'the password reached the launcher log');
});

journeyTest('quick play with two marked characters starts two clients at least 500 ms apart', async (t) => {
  const { player, start } = await journey(t, {});
  seedCharacters(player, [
    ['Ash', 'ember-one', true],
    ['Brin', 'ember-two', true],
  ]);
  const launcher = await start();
  await launcher.untilStatus('Ready to play!');
  const count = await launcher.page(() => document.getElementById('quickPlayCount').textContent);
  assert.equal(count, '2 characters enabled');
  await launcher.click('#quickPlayButton');
  await launcher.untilStatus('Launched 2 clients with Quick Play');

  const runs = await eventually('two clients', () => runsOf(player, 'java').length === 2 && runsOf(player, 'java'));
  assert.deepEqual(runs[0].args, clientArgs(player, 'Ash', 'ember-one'));
  assert.deepEqual(runs[1].args, clientArgs(player, 'Brin', 'ember-two'));
  // Start times are kernel clock ticks: a gap may read one tick short.
  const gap = runs[1].startedMs - runs[0].startedMs;
  assert.ok(gap >= 500 - runs[0].tickMs, `clients started ${gap} ms apart`);
});

journeyTest('settings and a new character survive a restart; the password comes back from the keyring', async (t) => {
  const { player, start } = await journey(t, {});
  const first = await start();
  await first.untilStatus('Ready to play!');

  // Close on launch, after 2 seconds (the slider's lowest value).
  await first.click('#settingsButton');
  await first.until(() => document.getElementById('settingsModal').classList.contains('active'));
  await first.click('#closeOnLaunch');
  await first.click('#closeDelay');
  first.key('Home');
  await first.until(() => document.getElementById('closeDelayValue').textContent === '2');
  await first.click('#saveSettings');
  const configFile = path.join(player.settingsDir, 'config.json');
  await eventually('the saved settings', () => fs.existsSync(configFile));
  assert.equal(
    fs.readFileSync(configFile, 'utf8'),
    '{\n  "closeOnLaunch": true,\n  "autoUpdate": true,\n  "closeDelay": 2\n}',
  );

  await first.click('#characterManagement');
  await first.until(() => document.getElementById('characterModal').classList.contains('active'));
  await first.typeInto('#newUsername', 'Ash Vale');
  await first.typeInto('#newPassword', 'cinder-42');
  await first.click('#addCharacterBtn');
  await first.until(() => document.getElementById('alertModalTitle').textContent === 'Success');
  await first.click('#alertOkBtn');
  await first.click('#closeCharacterModalBtn');
  await first.until(() => !document.getElementById('characterModal').classList.contains('active'));
  const charactersFile = path.join(player.settingsDir, 'characters.json');
  await eventually('the saved character', () => fs.existsSync(charactersFile));
  const stored = JSON.parse(fs.readFileSync(charactersFile, 'utf8'));
  assert.deepEqual(stored.map((c) => [c.username, c.passwordHash]), [['Ash Vale', '']]);

  await first.click('#close');
  assert.equal((await first.exit())?.code, 0);

  const second = await start();
  await second.untilStatus('Ready to play!');
  assert.deepEqual(
    await second.page(() => [
      document.getElementById('closeOnLaunch').checked,
      document.getElementById('closeDelay').value,
      document.getElementById('closeDelayValue').textContent,
      document.getElementById('characterSelect').selectedOptions[0].textContent,
    ]),
    [true, '2', '2', 'Ash Vale'],
  );
  await second.click('#playButton');
  await second.untilStatus('Closing in 2 seconds...');
  const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
  assert.deepEqual(run.args, clientArgs(player, 'Ash Vale', 'cinder-42'));
  // Close on launch: the launcher counts down and ends by itself.
  const ended = await second.exit();
  assert.equal(ended?.code, 0);
});

journeyTest('a newer mandatory launcher: installer saved, handed to xdg-open, then the launcher ends', async (t) => {
  const { player, site, start } = await journey(t, { newerLauncher: true });
  const launcher = await start();
  const ended = await launcher.exit(60000);
  assert.equal(ended?.code, 0, `launcher ended with ${JSON.stringify(ended)}\n${launcher.stderr}`);

  const saved = path.join(player.tmp, 'razoriv-launcher-update', `ZazivevAdizeroz-${NEWER_LAUNCHER}.deb`);
  assert.ok(fs.readFileSync(saved).equals(archives.installer));
  const opened = runsOf(player, 'xdg-open');
  assert.deepEqual(opened.map((run) => run.args), [[saved]]);
  assert.equal(fs.readFileSync(path.join(player.gameDir, 'launcher_applied_version.txt'), 'utf8'), NEWER_LAUNCHER);
  // The launcher went before looking at the game files.
  assert.ok(!site.requests.includes('/manifest.json'), site.requests.join(' '));
  assert.ok(!fs.existsSync(path.join(player.dataDir, 'client.jar')));
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.ok(log.includes(`Launcher update ${NEWER_LAUNCHER} downloaded to ${saved}`), log);
});

journeyTest('the site unreachable: the update check fails, and Play starts the installed client', async (t) => {
  const { player, start } = await journey(t, null);
  fs.mkdirSync(player.dataDir, { recursive: true });
  fs.writeFileSync(path.join(player.dataDir, 'client.jar'), archives.clientJar);
  const launcher = await start();
  await launcher.untilStatus('Update check failed - Ready to play anyway');
  await launcher.until(() => document.querySelector('.update-cards').textContent.trim() === 'Failed to load updates');
  await launcher.click('#playButton');
  await launcher.untilStatus('Client launched successfully');
  const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
  assert.deepEqual(run.args, [...JAVA_OPTIONS, '-jar', path.join(player.dataDir, 'client.jar')]);
});

journeyTest('the window closed during a download: ends at once with 0, no partial client.jar left', async (t) => {
  const { player, start } = await journey(t, { stallClient: true });
  const launcher = await start();
  // Part of the archive has arrived; the rest never will.
  await launcher.until((j) => j.details.some((line) => /^Downloading client update\.\.\. — [1-9]/.test(line)));
  await launcher.click('#close');
  const ended = await launcher.exit(10000);
  assert.ok(ended, 'the launcher was still running 10 s after its window was closed');
  assert.equal(ended.code, 0);
  const left = fs
    .readdirSync(player.dataDir)
    .filter((name) => name.startsWith('client.jar') || name === 'manifest.json');
  assert.deepEqual(left, [], 'left in the launcher data folder');
});
