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
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import {
  buildArchives,
  startSite,
  installOlderClient,
  sha256,
  CLIENT_VERSION,
  OLDER_CLIENT_VERSION,
  CACHE_VERSION,
  NEWER_LAUNCHER,
} from './site.js';
import { makePlayer, runsOf, eventually, Launcher, clientsKeepRunning, endClients } from './launcher.js';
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
  // The launcher as a player starts it, with no WebDriver attached.
  const startPlain = (extraEnv) => {
    const launcher = Launcher.spawn(player, site.base, [], extraEnv);
    launchers.push(launcher);
    return launcher;
  };
  t.after(async () => {
    for (const l of launchers) await l.stop();
    if (site) await site.close();
    player.remove();
  });
  return { player, site, start, startPlain };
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
      document.getElementById('characterSelect').textContent,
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
  // The failure, and what the player can do about it under it.
  await launcher.untilStatus(
    'Update check failed - Ready to play anyway\n' +
      'The game site could not be reached: check your internet connection, then press "Check for Updates".',
  );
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

const cacheFilesMatch = (player) =>
  Object.entries(archives.cacheFiles).every(([name, bytes]) => {
    const file = path.join(player.gameDir, name);
    return fs.existsSync(file) && fs.readFileSync(file).equals(bytes);
  });

journeyTest('a broken cache archive, then a whole one: the version is offered again and completes', async (t) => {
  const { player, site, start } = await journey(t, { brokenCacheOnce: true });
  const launcher = await start();
  const failed = await launcher.until((j) => {
    const done = document.getElementById('checkUpdatesButton').textContent === 'Check for Updates';
    const last = j.statuses.at(-1);
    return done && j.statuses.includes('Downloading game cache...') && last;
  });
  assert.match(failed, /^Cache update failed: /);
  const first = await launcher.journal();
  assert.ok(!first.statuses.slice(first.statuses.indexOf('Downloading game cache...')).includes('Ready to play!'),
    JSON.stringify(first.statuses));
  // The client is in place and Play stays available.
  assert.equal(await launcher.page(() => document.getElementById('playButton').disabled), false);
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.clientJar));
  // The broken version is not recorded as installed.
  const versionFile = path.join(player.gameDir, 'cache_version.txt');
  assert.ok(!fs.existsSync(versionFile) || fs.readFileSync(versionFile, 'utf8') !== CACHE_VERSION);
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.ok(log.includes(`[ERROR] ${failed}`), log);

  await launcher.click('#checkUpdatesButton');
  await launcher.untilStatus('All updates checked — Ready to play!');
  const second = await launcher.journal();
  const again = second.statuses.slice(second.statuses.lastIndexOf('Manual update check...'));
  assert.ok(inOrder(again, ['Checking for cache updates...', 'Downloading game cache...', 'All updates checked — Ready to play!']),
    JSON.stringify(again));
  assert.equal(site.requests.filter((p) => p === `/files/cache-${CACHE_VERSION}.zip`).length, 2);
  assert.ok(cacheFilesMatch(player));
  assert.ok(!fs.existsSync(path.join(player.gameDir, 'cache.zip')));
});

journeyTest('a client whose digest does not match: the failure is shown whole and the older client still plays', async (t) => {
  const { player, start } = await journey(t, { wrongDigest: true });
  installOlderClient(player, archives);
  const manifestBefore = fs.readFileSync(path.join(player.dataDir, 'manifest.json'), 'utf8');
  const launcher = await start();
  const final = await launcher.until((j) => {
    const done = document.getElementById('checkUpdatesButton').textContent === 'Check for Updates';
    return done && j.statuses.includes('Checking for cache updates...') && j.statuses.at(-1);
  });
  assert.match(final, /^Download failed: Download failed integrity check\. Expected hash [0-9a-f]{64}, got [0-9a-f]{64}\./);
  assert.ok(final.includes(sha256(archives.clientJar)), final);
  // The whole text wraps inside the sidebar: nothing scrolls sideways.
  const layout = await launcher.page(() => {
    const panel = document.querySelector('.sidebar-panel');
    const status = document.getElementById('status');
    return { panel: panel.scrollWidth - panel.clientWidth, status: status.scrollWidth - status.clientWidth };
  });
  assert.deepEqual(layout, { panel: 0, status: 0 });
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.olderClientJar));
  assert.equal(fs.readFileSync(path.join(player.dataDir, 'manifest.json'), 'utf8'), manifestBefore);
  assert.equal(
    await launcher.page(() => document.getElementById('versionText').textContent),
    `Launcher v1.4.2 · Client ${OLDER_CLIENT_VERSION}`,
  );

  await launcher.click('#playButton');
  await launcher.untilStatus('Client launched successfully');
  const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
  assert.deepEqual(run.args, [...JAVA_OPTIONS, '-jar', path.join(player.dataDir, 'client.jar')]);
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.olderClientJar));
});

journeyTest('a client download cut part way continues with a range request and completes', async (t) => {
  const { player, site, start } = await journey(t, { cutClientOnce: true });
  const launcher = await start();
  await launcher.until(() => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates' &&
    window.__journey.statuses.includes('Checking for cache updates...'));
  const journal = await launcher.journal();
  assert.equal(journal.statuses.at(-1), 'Ready to play!', JSON.stringify(journal.statuses));
  assert.ok(inOrder(journal.statuses, ['Downloading update...', 'Update complete - Ready to play!', 'Ready to play!']),
    JSON.stringify(journal.statuses));
  // The first answer was cut; the next asked only for the rest.
  assert.equal(site.clientRanges[0], undefined);
  const resumed = site.clientRanges.slice(1).map((r) => Number(/^bytes=(\d+)-$/.exec(r ?? '')?.[1] ?? 0));
  assert.ok(resumed.length >= 1 && resumed.every((from) => from > 0), JSON.stringify(site.clientRanges));
  assertMovedTo100(percentagesOf(journal, 'Downloading client update...'), 'client');
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.clientJar));
  const manifest = JSON.parse(fs.readFileSync(path.join(player.dataDir, 'manifest.json'), 'utf8'));
  assert.equal(manifest.latest.standalone, CLIENT_VERSION);
});

journeyTest('a site that never answers: the installed client plays after 10 s', async (t) => {
  const { player, site, start } = await journey(t, { silent: true });
  installOlderClient(player, archives);
  const launcher = await start();
  const started = Date.now();
  const notice = 'The game site is not answering — you can play the installed client';
  await launcher.until((j, want) => j.statuses.includes(want) && !document.getElementById('playButton').disabled, notice);
  const waited = Date.now() - started;
  // The site has been asked and has answered nothing: the news still loads
  // (its own time-out is further off) while Play is offered.
  assert.ok(site.requests.includes('/api/updates/latest'), site.requests.join(' '));
  assert.equal(await launcher.page(() => document.querySelector('.update-cards').textContent.trim()), 'Loading updates...');
  // The launcher's own version was in the page it served; the site named none.
  assert.equal(
    await launcher.page(() => document.getElementById('versionText').textContent),
    `Launcher v1.4.2 · Client ${OLDER_CLIENT_VERSION}`,
  );

  await launcher.click('#playButton');
  await launcher.untilStatus('Client launched successfully');
  const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
  assert.deepEqual(run.args, [...JAVA_OPTIONS, '-jar', path.join(player.dataDir, 'client.jar')]);
  t.diagnostic(`Play was offered ${waited} ms after the page was ready`);
});

journeyTest('repair game files: the client and the cache again, the player\'s own files untouched', async (t) => {
  const { player, site, start } = await journey(t, {});
  seedCharacters(player, [['Zed', 'storm pass', false]]);
  const launcher = await start();
  await launcher.untilStatus('Ready to play!');

  // A damaged cache file and a client that still looks like an archive:
  // no version says anything is wrong. The player's own files sit beside them.
  fs.writeFileSync(path.join(player.gameDir, 'maps', 'harbour.map'), 'scribbled over');
  fs.appendFileSync(path.join(player.dataDir, 'client.jar'), 'trailing junk');
  fs.writeFileSync(path.join(player.gameDir, 'notes.txt'), 'my own notes');
  const kept = [path.join(player.gameDir, 'notes.txt'), path.join(player.settingsDir, 'characters.json')];
  const before = Object.fromEntries(kept.map((f) => [f, fs.readFileSync(f, 'utf8')]));
  const downloads = () => site.requests.filter((p) => p.startsWith('/files/')).length;
  const downloadsBefore = downloads();

  await launcher.click('#settingsButton');
  await launcher.until(() => document.getElementById('settingsModal').classList.contains('active'));
  await launcher.click('#repairGameFiles');
  await launcher.until(() => document.getElementById('alertModalTitle').textContent === 'Repair game files');
  await launcher.click('#alertOkBtn');
  await launcher.untilStatus('Game files repaired - Ready to play!');

  const journal = await launcher.journal();
  const repair = journal.statuses.slice(journal.statuses.lastIndexOf('Repairing game files...'));
  assert.ok(inOrder(repair, ['Repairing game files...', 'Downloading update...', 'Downloading game cache...',
    'Game files repaired - Ready to play!']), JSON.stringify(repair));
  assert.equal(downloads() - downloadsBefore, 2);
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.clientJar));
  assert.ok(cacheFilesMatch(player));
  for (const [file, text] of Object.entries(before)) assert.equal(fs.readFileSync(file, 'utf8'), text, file);
  assert.equal(await launcher.page(() => document.getElementById('playButton').disabled), false);
});

// Every file under `dir` that `wanted` names, with its digest; none when
// the folder is missing.
function filesUnder(dir, wanted = () => true) {
  if (!fs.existsSync(dir)) return {};
  const found = {};
  for (const name of fs.readdirSync(dir, { recursive: true })) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isFile() && wanted(name)) found[name] = sha256(fs.readFileSync(file));
  }
  return found;
}

// A cache a player has from an earlier version.
function seedOlderCache(player) {
  fs.mkdirSync(path.join(player.gameDir, 'maps'), { recursive: true });
  fs.writeFileSync(path.join(player.gameDir, 'cache_version.txt'), '6');
  fs.writeFileSync(path.join(player.gameDir, 'maps', 'harbour.map'), 'the harbour before the storm');
}

const CANCELS = [
  {
    what: 'the client download',
    site: { stallClient: true },
    label: 'Downloading client update...',
    seed: (player) => installOlderClient(player, archives),
    kept: (player) => filesUnder(player.dataDir, (name) => name.startsWith('client.jar') || name.startsWith('manifest')),
  },
  {
    what: 'the cache download',
    site: { stallCache: true },
    label: 'Downloading game cache...',
    seed: seedOlderCache,
    kept: (player) => filesUnder(player.gameDir),
  },
];

for (const cancel of CANCELS) {
  journeyTest(`Cancel during ${cancel.what}: "Download cancelled", the installed files as they were, Play starts`, async (t) => {
    const { player, start } = await journey(t, cancel.site);
    cancel.seed(player);
    const before = cancel.kept(player);
    const launcher = await start();
    // Part of the archive has arrived; the rest never will.
    await launcher.until(
      (j, label) => j.details.some((line) => line.startsWith(`${label} — `) && / — [1-9]/.test(line)) &&
        !document.getElementById('cancelDownloadButton').hidden,
      cancel.label,
    );
    await launcher.click('#cancelDownloadButton');
    const pressed = Date.now();
    await launcher.untilStatus('Download cancelled');
    const took = Date.now() - pressed;
    // The sequence is over and the cancellation is its last word.
    const final = await launcher.until(
      () => document.getElementById('checkUpdatesButton').textContent === 'Check for Updates' && window.__journey.statuses.at(-1),
    );
    assert.equal(final, 'Download cancelled');
    assert.equal(await launcher.page(() => document.getElementById('cancelDownloadButton').hidden), true);
    assert.deepEqual(cancel.kept(player), before);

    // As after a failed download: Play is offered and starts what is installed.
    assert.equal(await launcher.page(() => document.getElementById('playButton').disabled), false);
    await launcher.click('#playButton');
    await launcher.untilStatus('Client launched successfully');
    const [run] = await eventually('the client', () => runsOf(player, 'java').length === 1 && runsOf(player, 'java'));
    assert.deepEqual(run.args, [...JAVA_OPTIONS, '-jar', path.join(player.dataDir, 'client.jar')]);
    assert.deepEqual(cancel.kept(player), before);
    t.diagnostic(`"Download cancelled" ${took} ms after the click`);
  });
}

journeyTest('an optional launcher update: the offer names version and changes, and "Later" goes on to the game', async (t) => {
  const { player, site, start } = await journey(t, { optionalLauncher: true });
  const launcher = await start();
  const offer = await launcher.until(
    () => document.getElementById('customAlertModal').classList.contains('active') && {
      title: document.getElementById('alertModalTitle').textContent,
      message: document.getElementById('alertModalMessage').textContent,
      buttons: [document.getElementById('alertOkBtn').textContent, document.getElementById('alertCancelBtn').textContent],
    },
  );
  assert.deepEqual(offer, {
    title: 'Launcher Update Available',
    message: `Launcher v${NEWER_LAUNCHER} is available (you have v1.4.2).\n\nWhat's new:\nLauncher ${NEWER_LAUNCHER}\nThe news loads faster.`,
    buttons: ['Update now', 'Later'],
  });
  await launcher.click('#alertCancelBtn');
  await launcher.untilStatus('Ready to play!');

  const journal = await launcher.journal();
  assert.ok(
    inOrder(journal.statuses, [
      'Checking for launcher updates...',
      'Launcher update skipped — checking game files...',
      'Checking for client updates...',
      'Downloading update...',
      'Checking for cache updates...',
      'Ready to play!',
    ]),
    JSON.stringify(journal.statuses),
  );
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.ok(log.includes(`Launcher update to v${NEWER_LAUNCHER} postponed`), log);
  // Nothing of the update was fetched or started; the launcher stays.
  assert.ok(!site.requests.some((p) => p.startsWith('/download/linux/')), site.requests.join(' '));
  assert.deepEqual(runsOf(player, 'xdg-open'), []);
  assert.ok(launcher.running);
  assert.ok(fs.readFileSync(path.join(player.dataDir, 'client.jar')).equals(archives.clientJar));
  assert.ok(cacheFilesMatch(player));
});

journeyTest('a running game: Play reads PLAYING until the client ends, and another Play asks first', async (t) => {
  const { player, start } = await journey(t, {});
  clientsKeepRunning(player);
  const launcher = await start();
  await launcher.untilStatus('Ready to play!');
  await launcher.click('#playButton');
  await launcher.until((j) => j.play.at(-1) === 'PLAYING' && !document.getElementById('playButton').disabled);
  const shown = (await launcher.journal()).play;
  assert.deepEqual(shown.slice(shown.indexOf('LAUNCHING...')), ['LAUNCHING...', 'LAUNCHED', 'PLAYING']);

  // Another Play while the game runs: the player is asked, and a no starts nothing.
  await launcher.click('#playButton');
  const question = await launcher.until(
    () => document.getElementById('customAlertModal').classList.contains('active') && [
      document.getElementById('alertModalTitle').textContent,
      document.getElementById('alertModalMessage').textContent,
      document.getElementById('alertOkBtn').textContent,
      document.getElementById('alertCancelBtn').textContent,
    ],
  );
  assert.deepEqual(question, ['Play', 'The game is already running. Start another client?', 'Start', 'Cancel']);
  await launcher.click('#alertCancelBtn');
  await launcher.until(
    () => !document.getElementById('customAlertModal').classList.contains('active') &&
      !document.getElementById('playButton').disabled,
  );
  assert.equal(await launcher.page(() => document.getElementById('playButtonText').textContent), 'PLAYING');
  assert.equal(runsOf(player, 'java').length, 1);

  // The game ends: Play is as before, and starts a client without asking.
  endClients(player);
  await launcher.until((j) => j.play.at(-1) === 'PLAY' && !document.getElementById('playButton').disabled);
  await launcher.click('#playButton');
  await eventually('the second client', () => runsOf(player, 'java').length === 2);
  const log = fs.readFileSync(path.join(player.dataDir, 'launcher.log'), 'utf8');
  assert.ok(log.includes('Client exited with status 0'), log);
});

// A session bus of the journey's own: the launcher's single instance is
// found by its name there, and nothing else in the test session meets it.
function privateSessionBus() {
  const conf = fileURLToPath(new URL('../../scripts/test-session-bus.conf', import.meta.url));
  const [address, pid] = execFileSync('dbus-daemon', [`--config-file=${conf}`, '--fork', '--print-address=1',
    '--print-pid=1'], { encoding: 'utf8' }).trim().split('\n');
  return { address, stop: () => process.kill(Number(pid), 'SIGTERM') };
}

// The visible launcher windows, of one process or of all.
function launcherWindows(pid) {
  const which = pid === undefined ? [] : ['--pid', String(pid)];
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', ...which, '--name', '^Razoriv Launcher$'], { encoding: 'utf8' })
      .trim().split('\n').sort();
  } catch {
    // xdotool says nothing and fails when no window matches.
    return [];
  }
}

journeyTest('a second start reaches the running launcher: it ends with 0, and the first window stays the only one', async (t) => {
  const { player, startPlain } = await journey(t, {});
  const bus = privateSessionBus();
  t.after(() => bus.stop());
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const first = startPlain(env);
  const firstWindow = await eventually('the first window', () => {
    const found = launcherWindows(first.child.pid);
    return found.length === 1 && found;
  }, 60000).catch((e) => {
    // What the launcher did instead says more than the wait that ran out.
    const logFile = path.join(player.dataDir, 'launcher.log');
    throw new Error(`${e.message}: running ${first.running} (exit ${first.child.exitCode}, ` +
      `signal ${first.child.signalCode}); its windows ${JSON.stringify(launcherWindows(first.child.pid))}; ` +
      `all launcher windows ${JSON.stringify(launcherWindows())}\nstderr:\n${first.stderr}\nlauncher.log:\n` +
      `${fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').slice(-4000) : '(none)'}`);
  });

  const second = startPlain(env);
  const ended = await second.exit(30000);
  assert.equal(ended?.code, 0, `second start: ${JSON.stringify(ended)}\n${second.stderr}`);
  assert.ok(first.running);
  assert.deepEqual(launcherWindows(), firstWindow);
});
