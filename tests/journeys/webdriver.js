// The few W3C WebDriver commands the journeys use, spoken to WebKitWebDriver
// over Node's own HTTP client: the protocol is plain JSON over HTTP, and the
// journeys only run scripts in the page. Clicks and keys go through the X
// server instead (see launcher.js): Debian builds WebDriver's own pointer and
// key input into WebKitGTK 4.1 only, and the launcher runs on 4.0.
import http from 'node:http';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { freePort } from './ports.js';

export class WebDriverError extends Error {
  constructor(value) {
    super(`${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

// One connection per command (no agent): nothing stays open between
// commands to keep the test process alive once the journeys are done.
function call(base, method, path, body, timeoutMs = 0) {
  const text = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(
      base + path,
      {
        method,
        agent: false,
        headers:
          text === undefined
            ? {}
            : { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) },
      },
      (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (data += chunk));
        res.on('end', () => {
          let answer;
          try {
            answer = JSON.parse(data);
          } catch {
            reject(new Error(`WebDriver answered ${res.statusCode} with ${data}`));
            return;
          }
          const failed = res.statusCode >= 300 || (answer.value && answer.value.error);
          if (failed) reject(new WebDriverError(answer.value ?? {}));
          else resolve(answer.value);
        });
      },
    );
    req.on('error', reject);
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer in ${timeoutMs} ms`)));
    req.end(text);
  });
}

// WebKitWebDriver attached to a launcher already running with
// WEBKIT_INSPECTOR_SERVER=127.0.0.1:`inspectorPort`; the test, not the
// driver, is the launcher's parent, so the test sees how it ends.
export async function startDriver(inspectorPort, logFile) {
  const port = await freePort();
  // Its messages go to a file, not a pipe that a lingering child could keep
  // open.
  const log = fs.openSync(logFile, 'a');
  const child = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ['ignore', log, log],
  });
  fs.closeSync(log);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const base = `http://127.0.0.1:${port}`;
  // Up as soon as /status answers.
  for (let i = 0; ; i += 1) {
    try {
      const status = await call(base, 'GET', '/status');
      if (status.ready) break;
    } catch (err) {
      if (child.exitCode !== null || i > 400) {
        throw new Error(`WebKitWebDriver did not start: ${fs.readFileSync(logFile, 'utf8') || err}`);
      }
    }
    await sleep(25);
  }
  return {
    base,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(driver) {
    const value = await call(driver.base, 'POST', '/session', { capabilities: { alwaysMatch: {} } });
    const session = new Session(driver.base, value.sessionId);
    // Waiting for a recorded entry may take as long as a download.
    await session.cmd('POST', '/timeouts', { script: 120000, implicit: 0 });
    return session;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  // `fn` runs in the page; it is sent as its source text.
  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // `fn` gets a callback as its last argument and calls it with the answer.
  executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // Closes the page's window; a launcher that no longer answers gets
  // `timeoutMs` to do so.
  async delete(timeoutMs) {
    await call(this.base, 'DELETE', `/session/${this.id}`, undefined, timeoutMs);
  }
}

