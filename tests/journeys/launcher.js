// One player's machine for a journey: a throw-away home, stand-ins for Java
// and the desktop opener that record how they were started, and the built
// launcher under WebKitWebDriver, with a recorder in its page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver, Session } from './webdriver.js';
import { freePort } from './ports.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const LAUNCHER = process.env.RAZORIV_LAUNCHER ?? path.resolve(here, '../../build/razoriv-launcher');

// Both record their arguments (NUL-separated), working directory and the
// moment the kernel created them (clock ticks since boot, so two starts can
// be compared without the delay of the script itself).
const RECORDING_PROGRAM = (name, extra) => `#!/bin/sh
rec="$JOURNEY_RECORDS/${name}-$$"
pwd > "$rec.cwd"
echo "$(cut -d' ' -f22 /proc/$$/stat) $(getconf CLK_TCK)" > "$rec.ticks"
printf '%s\\0' "$@" > "$rec.args.part"
mv "$rec.args.part" "$rec.args"
${extra}
exit 0
`;

export function makePlayer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'razoriv-journey-'));
  const player = {
    dir,
    home: path.join(dir, 'home'),
    bin: path.join(dir, 'bin'),
    records: path.join(dir, 'records'),
    tmp: path.join(dir, 'tmp'),
  };
  player.dataDir = path.join(player.home, '.local/share/ZazivevAdizeroz');
  player.settingsDir = path.join(player.home, '.config/ZazivevAdizeroz');
  player.gameDir = path.join(player.home, '.dovavedo2');
  for (const d of [player.home, player.bin, player.records, player.tmp]) fs.mkdirSync(d, { recursive: true });
  const java = RECORDING_PROGRAM('java', 'echo "stand-in client for $* is up" >&2');
  fs.writeFileSync(path.join(player.bin, 'java'), java, { mode: 0o755 });
  fs.writeFileSync(path.join(player.bin, 'xdg-open'), RECORDING_PROGRAM('xdg-open', ''), { mode: 0o755 });
  player.remove = () => fs.rmSync(dir, { recursive: true, force: true });
  return player;
}

// From now on the stand-in Java stays up, as a game does, until
// `endClients`; it also ends once the player's folder is gone, so none
// outlives its journey.
export function clientsKeepRunning(player) {
  const wait = `while [ -d "$JOURNEY_RECORDS" ] && [ ! -e "$JOURNEY_RECORDS/end-clients" ]; do sleep 0.1; done`;
  const java = RECORDING_PROGRAM('java', `echo "stand-in client for $* is up" >&2\n${wait}`);
  fs.writeFileSync(path.join(player.bin, 'java'), java, { mode: 0o755 });
}

export function endClients(player) {
  fs.writeFileSync(path.join(player.records, 'end-clients'), '');
}

// Every finished start of `name`, in the order the kernel created them.
export function runsOf(player, name) {
  return fs
    .readdirSync(player.records)
    .filter((f) => f.startsWith(`${name}-`) && f.endsWith('.args'))
    .map((f) => {
      const rec = path.join(player.records, f.slice(0, -'.args'.length));
      const [ticks, perSecond] = fs.readFileSync(`${rec}.ticks`, 'utf8').trim().split(' ').map(Number);
      return {
        args: fs.readFileSync(`${rec}.args`, 'utf8').split('\0').slice(0, -1),
        cwd: fs.readFileSync(`${rec}.cwd`, 'utf8').trim(),
        startedMs: (ticks * 1000) / perSecond,
        tickMs: 1000 / perSecond,
      };
    })
    .sort((a, b) => a.startedMs - b.startedMs);
}

// Waits for something the launcher leaves behind for good (a file, a
// record); never for a state that passes.
export async function eventually(what, check, limitMs = 30000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

// Runs in the page before the sequence starts: every text the status line
// shows, every width of the progress fill and every line of the progress
// details, in order. Each change of these replaces a text node or the style
// attribute, so the records hold even several changes made in one task.
function installRecorder() {
  if (window.__journey) return true;
  const status = document.getElementById('status');
  const fill = document.getElementById('progressFill');
  const details = document.getElementById('progressDetails');
  const play = document.getElementById('playButtonText');
  if (!status || !fill || !details || !play) return false;
  const j = { statuses: [status.textContent], bar: [], details: [], play: [play.textContent] };
  window.__journey = j;
  const width = (style) => {
    const m = /width:\s*([\d.]+)%/.exec(style || '');
    return m ? Number(m[1]) : 0;
  };
  const texts = (records, target, into) => {
    for (const r of records) {
      if (r.target !== target) continue;
      for (const n of r.addedNodes) if (n.nodeType === 3) into.push(n.data);
    }
  };
  new MutationObserver((records) => texts(records, status, j.statuses)).observe(status, { childList: true });
  new MutationObserver((records) => texts(records, details, j.details)).observe(details, { childList: true });
  new MutationObserver((records) => texts(records, play, j.play)).observe(play, { childList: true });
  new MutationObserver((records) => {
    // Each record holds the value before its change; the value after the
    // last one is the current one.
    for (let i = 0; i < records.length; i += 1) {
      const after = i + 1 < records.length ? records[i + 1].oldValue : fill.getAttribute('style');
      j.bar.push(width(after));
    }
  }).observe(fill, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
  return true;
}

export class Launcher {
  // `siteBase`: the local site, or an address where nothing answers;
  // `openGate` lets the site answer the page's news request once the
  // recorder is in place.
  static async start(player, { siteBase, openGate }) {
    const inspectorPort = await freePort();
    const launcher = Launcher.spawn(player, siteBase, ['--automation'], {
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    });
    try {
      launcher.driver = await startDriver(inspectorPort, path.join(player.dir, 'webdriver.log'));
      launcher.session = await Session.create(launcher.driver);
      while (!(await launcher.session.execute(installRecorder))) await sleep(20);
    } catch (err) {
      await launcher.stop();
      throw new Error(`${err.message}\nlauncher stderr:\n${launcher.stderr}`);
    }
    if (openGate) openGate();
    return launcher;
  }

  // The launcher as the player starts it; `args` come after the settings,
  // `extraEnv` goes over the player's environment.
  static spawn(player, siteBase, args = [], extraEnv = {}) {
    const settingsFile = path.join(player.dir, 'settings.json');
    fs.writeFileSync(
      settingsFile,
      JSON.stringify({ site_base_url: siteBase, launcher_download_hosts: ['127.0.0.1'] }),
    );
    const env = { ...process.env };
    for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'all_proxy',
      'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) delete env[name];
    Object.assign(env, {
      HOME: player.home,
      TMPDIR: player.tmp,
      PATH: `${player.bin}:/usr/bin:/bin`,
      JOURNEY_RECORDS: player.records,
      ...extraEnv,
    });
    // Standard error (the Java choice, WebKit's messages) goes to a file:
    // WebKit's own processes outlive the launcher for a moment and would
    // hold a pipe open.
    const stderrFile = path.join(player.dir, `launcher-${Date.now()}-${process.hrtime.bigint()}.stderr`);
    const stderr = fs.openSync(stderrFile, 'a');
    const child = spawn(LAUNCHER, ['--settings', settingsFile, ...args], {
      env,
      stdio: ['ignore', 'ignore', stderr],
    });
    fs.closeSync(stderr);
    return new Launcher(player, child, stderrFile);
  }

  constructor(player, child, stderrFile) {
    this.player = player;
    this.child = child;
    this.stderrFile = stderrFile;
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
    });
  }

  // Resolves with the first truthy answer of `predicate(journal, ...args)`,
  // run in the page whenever the page changes (and every 100 ms, for
  // pictures that finish loading without a change to the page).
  async until(predicate, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      const predicate = (${predicate});
      let timer = null;
      const observer = new MutationObserver(() => check());
      function check() {
        let value = false;
        try { value = predicate(window.__journey, ...args); } catch (err) { value = false; }
        if (!value) return;
        observer.disconnect();
        clearInterval(timer);
        done(value);
      }
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      timer = setInterval(check, 100);
      check();`;
    try {
      return await this.session.cmd('POST', '/execute/async', { script, args });
    } catch (err) {
      const journal = await this.journal().catch(() => null);
      throw new Error(`${err.message}\nwaited for: ${predicate}\nrecord: ${JSON.stringify(journal)}`);
    }
  }

  untilStatus(text) {
    return this.until((j, want) => j.statuses.includes(want), text);
  }

  journal() {
    return this.session.execute(() => window.__journey);
  }

  page(fn, ...args) {
    return this.session.execute(fn, ...args);
  }

  // A player's click: the pointer moves over the element's middle and the
  // left button goes down and up, through the X server.
  async click(css) {
    // Dialogs and panels slide in: the element is aimed at where it rests.
    await this.session.executeAsync((done) => {
      const moving = document.getAnimations().filter((a) => {
        const end = a.effect ? a.effect.getComputedTiming().endTime : 0;
        return Number.isFinite(end) && a.playState !== 'finished';
      });
      Promise.all(moving.map((a) => a.finished.catch(() => null))).then(() => done(true));
    });
    const win = await this.session.cmd('GET', '/window/rect');
    const at = await this.session.execute((selector) => {
      // Scrolled to first, as a player would, when it sits below a panel's fold.
      const element = document.querySelector(selector);
      element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const box = element.getBoundingClientRect();
      return [box.left + box.width / 2, box.top + box.height / 2];
    }, css);
    const x = Math.round(win.x + at[0]);
    const y = Math.round(win.y + at[1]);
    execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
  }

  // Clicks the field and types `text` into it. WebKit hands key presses to
  // the page apart from pointer presses, so the next click waits until the
  // field holds the whole text.
  async typeInto(css, text) {
    await this.click(css);
    execFileSync('xdotool', ['type', '--delay', '10', text]);
    await this.until((j, selector, want) => document.querySelector(selector).value === want, css, text);
  }

  key(...names) {
    execFileSync('xdotool', ['key', ...names]);
  }

  // How long the launcher takes to end by itself, at most `limitMs`.
  async exit(limitMs = 15000) {
    let timer;
    const timeout = new Promise((resolve) => (timer = setTimeout(resolve, limitMs, null)));
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  get stderr() {
    return fs.existsSync(this.stderrFile) ? fs.readFileSync(this.stderrFile, 'utf8') : '';
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async stop() {
    if (this.session && this.running) await this.session.delete(5000).catch(() => {});
    if (this.running) {
      this.child.kill('SIGTERM');
      if (!(await this.exit(5000))) this.child.kill('SIGKILL');
      await this.exited;
    }
    if (this.driver) await this.driver.stop();
  }
}
