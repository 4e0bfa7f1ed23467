// Shared test fixture: serves the built page the way the launcher shell does
// (policy placeholder filled in, policy header sent) and opens it in Debian's
// Chromium with a scripted launcher bridge installed before any page script.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
// run.sh builds the page outside the source tree and names the folder here.
export const distDir = path.resolve(process.env.RAZORIV_PAGE_DIST ?? path.join(here, '../../build/page-tests-dist'));
export const artifactsDir = path.join(here, 'artifacts');

const SITE = 'https://razoriv.com';
const SECOND_SITE = 'https://razoriv.net';
const CDN = 'https://cdn.razoriv.com';
const FORUMS = 'https://forums.razoriv.com';
export const CONTENT_POLICY = [
  "default-src 'self'",
  `connect-src 'self' ${SITE} ${SECOND_SITE} ${CDN} ${FORUMS}`,
  `img-src 'self' data: blob: ${SITE} ${SECOND_SITE} ${CDN}`,
  // The font services default to the launcher's own origin.
  "style-src 'self' 'unsafe-inline' razoriv://localhost",
  "font-src 'self' data: razoriv://localhost",
  "script-src 'self' 'unsafe-inline'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

export function startServer() {
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    if (rel === '' || rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(distDir, rel);
    if (!file.startsWith(distDir + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const ext = path.extname(file);
    const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' };
    let body = fs.readFileSync(file);
    if (ext === '.html') {
      body = body.toString('utf8').replace('__CSP_POLICY__', CONTENT_POLICY);
      headers['Content-Security-Policy'] = CONTENT_POLICY;
    }
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Installed in the page before its scripts run. `plan` maps a command name to
// one step, or to a list of steps used one per call (the last one repeats):
//   { result: value }        resolve with value
//   { error: 'text' }        reject with the text, as the back end does
//   { hold: true }           stay pending until the test settles it
// Commands without a plan answer null. Calls and window operations are
// recorded on window.__test.
function scriptedBridge(plan) {
  const t = {
    calls: [],
    windowOps: [],
    statuses: [],
    listeners: {},
    pending: {},
  };
  window.__test = t;

  const nextStep = (name) => {
    const entry = plan[name];
    if (entry === undefined) return { result: null };
    if (!Array.isArray(entry)) return entry;
    return entry.length > 1 ? entry.shift() : entry[0];
  };

  window.launcherBridge = {
    invoke(name, args) {
      t.calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const step = nextStep(name);
      if (step.hold) {
        return new Promise((resolve, reject) => {
          (t.pending[name] ||= []).push({ resolve, reject });
        });
      }
      if ('error' in step) return Promise.reject(step.error);
      return Promise.resolve(step.result);
    },
    listen(eventName, handler) {
      (t.listeners[eventName] ||= []).push(handler);
    },
    minimizeWindow() {
      t.windowOps.push('minimize');
    },
    closeWindow() {
      t.windowOps.push('close');
    },
  };

  t.emit = (eventName, payload) => {
    for (const h of t.listeners[eventName] || []) h({ payload });
  };
  t.settle = (name, outcome) => {
    const p = (t.pending[name] || []).shift();
    if (!p) throw new Error(`no pending ${name}`);
    if ('error' in outcome) p.reject(outcome.error);
    else p.resolve(outcome.result);
  };

}

// Installed in every page, with or without the scripted bridge: every text
// the status line shows is kept on window.__test.statuses.
function statusRecorder() {
  const t = (window.__test ||= {});
  t.statuses ||= [];
  // Each status change replaces the text node, so the added node holds the
  // exact text even when several changes happen in one task.
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.target.id !== 'status') continue;
      for (const n of r.addedNodes) if (n.nodeType === 3) t.statuses.push(n.data);
    }
  }).observe(document, { childList: true, subtree: true });
}

// Opens the built page. With `plan` the page runs in desktop mode against the
// scripted bridge; without it, as in an ordinary browser.
export async function openPage(browser, server, { plan, clock = false, width = 1280, height = 720, timezoneId, setup } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, timezoneId });
  // Nothing leaves the machine: the web-font service is simply unreachable.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  // Generous: the machine may be busy building the rest of the launcher.
  context.setDefaultTimeout(30000);
  // Routes and listeners a test needs in place before the page loads; routes
  // added here are asked before the blanket refusal above.
  if (setup) await setup(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  if (plan) await page.addInitScript(scriptedBridge, plan);
  await page.addInitScript(statusRecorder);
  if (clock) {
    // Time stands still until the test moves it with page.clock.runFor().
    // The pause point is well ahead of the start: the installed clock runs
    // on until paused, and a busy machine can take seconds between the calls.
    await page.clock.install({ time: new Date('2026-01-01T12:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T13:00:00Z'));
  }
  await page.goto(server.url);
  return { page, context, errors };
}

// A picture of the state a test reached, kept with the run's artifacts to be looked at.
export const shot = (page, name) => page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });

export const calls = (page, name) =>
  page.evaluate((n) => window.__test.calls.filter((c) => !n || c.name === n), name ?? null);

export const statuses = (page) => page.evaluate(() => window.__test.statuses.slice());

export const logLines = async (page) => (await calls(page, 'write_log')).map((c) => c.args.message);

export const text = (page, selector) => page.locator(selector).textContent();

// Waits until `expected` is in the record of shown statuses, after the one
// the previous call found: a status that was shown and replaced before the
// test looked still counts, so a busy machine cannot make a test miss it,
// and a status shown twice must be waited for twice.
export async function waitForStatus(page, expected) {
  await page.waitForFunction(
    (want) => {
      const t = window.__test;
      const at = t.statuses.indexOf(want, t.statusCursor ?? 0);
      if (at < 0) return false;
      t.statusCursor = at + 1;
      return true;
    },
    expected,
    { polling: 20, timeout: 30000 },
  );
}

// True when `wanted` occurs in `seen` in this order (other entries may sit
// between them).
export function inOrder(seen, wanted) {
  let i = 0;
  for (const s of seen) if (s === wanted[i]) i += 1;
  return i === wanted.length;
}

// Answers of a back end with nothing to update.
export const upToDate = {
  get_config: { result: { closeOnLaunch: false, autoUpdate: true, closeDelay: 5 } },
  get_characters: { result: [] },
  get_launcher_version: { result: '1.4.2' },
  check_launcher_updates: {
    result: { currentVersion: '1.4.2', updateAvailable: false, latestVersion: '1.4.2', mandatory: false },
  },
  check_for_updates: { result: { updateAvailable: false, version: '317', currentVersion: '317' } },
  check_cache_updates: { result: { updateAvailable: false, currentVersion: '12', latestVersion: '12' } },
};

export const withPlan = (changes) => ({ ...upToDate, ...changes });

// One page server and one browser for a test file, closed after its last
// test: `const session = pageSession();` then `session.open(options)`.
export function pageSession() {
  const session = {
    server: null,
    browser: null,
    open: (options) => openPage(session.browser, session.server, options),
  };
  before(async () => {
    fs.mkdirSync(artifactsDir, { recursive: true });
    session.server = await startServer();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

// A stored character as the back end hands it to the page.
export const character = (id, username, extra) => ({
  id,
  username,
  passwordHash: `${username}-pw`,
  quickLaunch: false,
  createdAt: '2025-11-06T11:34:32.000Z',
  ...extra,
});

// Chooses a character the way a player does: opens the drop-down and clicks
// the entry. `name` is the entry's text as shown.
export async function chooseCharacter(page, name) {
  await page.click('#characterSelect');
  await page.locator('#characterList').getByRole('option', { name, exact: true }).click();
}
