// The game's web site on 127.0.0.1, as the launcher reads it: the remote
// configuration, the client manifest and archive, the cache version and
// archive, the news with its pictures, and a launcher release.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

export const CLIENT_VERSION = '2.0.0';
export const OLDER_CLIENT_VERSION = '1.9.0';
export const CACHE_VERSION = '7';
export const NEWER_LAUNCHER = '1.5.0';

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Archives made by the tools that make them for the real site: the client
// with the JDK's jar, the cache with zip. Random contents do not compress,
// so each download arrives in several parts and the bar has to move.
export function buildArchives(dir) {
  const client = path.join(dir, 'client-src');
  fs.mkdirSync(path.join(client, 'game'), { recursive: true });
  fs.writeFileSync(path.join(client, 'game', 'world.dat'), crypto.randomBytes(640 * 1024));
  fs.writeFileSync(path.join(client, 'game', 'readme.txt'), 'Razoriv client for the journeys\n');
  execFileSync('jar', ['--create', '--file', path.join(dir, 'client.jar'), '-C', client, '.']);
  // The client a player already has, from an earlier release.
  const older = path.join(dir, 'older-client-src');
  fs.mkdirSync(older, { recursive: true });
  fs.writeFileSync(path.join(older, 'readme.txt'), `Razoriv client ${OLDER_CLIENT_VERSION}\n`);
  execFileSync('jar', ['--create', '--file', path.join(dir, 'older-client.jar'), '-C', older, '.']);

  const cache = path.join(dir, 'cache-src');
  fs.mkdirSync(path.join(cache, 'maps'), { recursive: true });
  fs.mkdirSync(path.join(cache, 'sounds'), { recursive: true });
  fs.writeFileSync(path.join(cache, 'cache_version.txt'), CACHE_VERSION);
  fs.writeFileSync(path.join(cache, 'maps', 'harbour.map'), crypto.randomBytes(384 * 1024));
  fs.writeFileSync(path.join(cache, 'sounds', 'storm.txt'), 'thunder\n'.repeat(512));
  execFileSync('zip', ['-q', '-r', '-X', path.join(dir, 'cache.zip'), '.'], { cwd: cache });

  const cacheZip = fs.readFileSync(path.join(dir, 'cache.zip'));
  return {
    clientJar: fs.readFileSync(path.join(dir, 'client.jar')),
    olderClientJar: fs.readFileSync(path.join(dir, 'older-client.jar')),
    cacheZip,
    brokenCacheZip: withDamagedEntry(cacheZip, 'maps/harbour.map'),
    cacheFiles: {
      'cache_version.txt': fs.readFileSync(path.join(cache, 'cache_version.txt')),
      'maps/harbour.map': fs.readFileSync(path.join(cache, 'maps', 'harbour.map')),
      'sounds/storm.txt': fs.readFileSync(path.join(cache, 'sounds', 'storm.txt')),
    },
    installer: Buffer.concat([Buffer.from('!<arch>\n'), crypto.randomBytes(256 * 1024)]),
    // The project's own icons stand in for news pictures.
    pictures: {
      '/news/storm.png': fs.readFileSync(path.join(root, 'icons', '128x128.png')),
      '/news/forge.png': fs.readFileSync(path.join(root, 'icons', '32x32.png')),
    },
  };
}

// A copy of a ZIP archive with one byte of an entry's data changed: the
// archive reads, and that entry fails its CRC check when it is unpacked.
function withDamagedEntry(zip, name) {
  const copy = Buffer.from(zip);
  const signature = Buffer.from('PK\x03\x04', 'latin1');
  for (let at = copy.indexOf(signature); at >= 0; at = copy.indexOf(signature, at + 4)) {
    const nameLength = copy.readUInt16LE(at + 26);
    const extraLength = copy.readUInt16LE(at + 28);
    if (copy.toString('latin1', at + 30, at + 30 + nameLength) !== name) continue;
    const size = copy.readUInt32LE(at + 18);
    const data = at + 30 + nameLength + extraLength;
    copy[data + Math.floor(size / 2)] ^= 0xff;
    return copy;
  }
  throw new Error(`${name} is not in the archive`);
}

// The client a player has from an earlier start, as the launcher records it.
export function installOlderClient(player, archives) {
  fs.mkdirSync(player.dataDir, { recursive: true });
  fs.writeFileSync(path.join(player.dataDir, 'client.jar'), archives.olderClientJar);
  const manifest = {
    latest: { standalone: OLDER_CLIENT_VERSION, windows: null, macos: null, linux: null },
    files: [
      {
        os: 'standalone',
        version: OLDER_CLIENT_VERSION,
        size: archives.olderClientJar.length,
        hash: sha256(archives.olderClientJar),
        changelog: null,
      },
    ],
  };
  fs.writeFileSync(path.join(player.dataDir, 'manifest.json'), JSON.stringify(manifest, null, 2));
}

export function newsFeed(base) {
  return {
    success: true,
    updates: [
      {
        id: 7,
        title: 'Storm season opens',
        slug: 'storm-season-opens',
        date: '2026-03-02T10:00:00+00:00',
        excerpt: 'The harbour floods at dusk.',
        featured_image: `${base}/news/storm.png`,
      },
      {
        id: 6,
        title: 'The forge is lit',
        slug: 'the-forge-is-lit',
        date: '2026-02-20T18:30:00+00:00',
        featured_image: `${base}/news/forge.png`,
      },
    ],
  };
}

// `newerLauncher`: the configuration offers a mandatory launcher 1.5.0.
// `optionalLauncher`: it offers launcher 1.5.0, not mandatory.
// `stallClient`: the client archive stops arriving part way and never ends.
// `stallCache`: so does the cache archive.
// `cutClientOnce`: the first answer for the client archive is cut part way
//   (the connection dropped); the archive is served with a validator and
//   answers range requests.
// `brokenCacheOnce`: the first cache archive served has an entry whose data
//   fails its CRC check; later ones are whole.
// `wrongDigest`: the manifest's digest for the client is not the archive's.
// `silent`: every connection is accepted and never answered.
export async function startSite(
  archives,
  { newerLauncher = false, optionalLauncher = false, stallClient = false, stallCache = false, cutClientOnce = false,
    brokenCacheOnce = false, wrongDigest = false, silent = false } = {},
) {
  const requests = [];
  // The Range header of every request for the client archive (undefined
  // for a request without one).
  const clientRanges = [];
  let clientAnswers = 0;
  let cacheAnswers = 0;
  // The news is held until the test opens the gate of the launcher start
  // that asked for it.
  let gate = Promise.resolve();
  const armGate = () => {
    let open;
    gate = new Promise((resolve) => (open = resolve));
    return open;
  };
  let base = '';

  const release = (version) => {
    const url = `${base}/download/linux/ZazivevAdizeroz-${version}.deb`;
    return {
      version,
      mandatory: newerLauncher,
      changelog: `Launcher ${version}\nThe news loads faster.`,
      platforms: {
        linux: { version, url, hash: sha256(archives.installer), size: archives.installer.length },
      },
    };
  };
  const config = () => ({
    base_url: base,
    launcher: release(newerLauncher || optionalLauncher ? NEWER_LAUNCHER : '1.4.2'),
    // The archives live where only the configuration says.
    client: { manifest_url: '', download_pattern: `${base}/files/{os}/{version}/client.jar` },
    cache: { version_url: '', download_url: `${base}/files/cache-${CACHE_VERSION}.zip` },
  });
  const manifest = () => ({
    latest: { standalone: CLIENT_VERSION, windows: null, macos: null, linux: null },
    files: [
      {
        os: 'standalone',
        version: CLIENT_VERSION,
        size: archives.clientJar.length,
        hash: wrongDigest ? sha256(Buffer.from('not the archive that is served')) : sha256(archives.clientJar),
        changelog: 'Storm season',
      },
    ],
  });

  // Sent in parts with a pause between them, as a real network delivers;
  // the answer ends only once all of it is sent.
  async function sendBody(res, bytes, stopAfter = bytes.length) {
    const part = 64 * 1024;
    for (let at = 0; at < stopAfter; at += part) {
      if (!res.write(bytes.subarray(at, Math.min(at + part, stopAfter)))) await once(res, 'drain');
      await sleep(30);
    }
    if (stopAfter === bytes.length) res.end();
  }

  async function sendInParts(res, bytes, type) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length });
    await sendBody(res, bytes);
  }

  // What a web server or content host says of a file it serves as is: one
  // validator for the bytes, and the part asked for when the validator a
  // range request names is still the current one.
  const etag = `"${sha256(archives.clientJar).slice(0, 16)}"`;
  const lastModified = 'Mon, 02 Mar 2026 10:00:00 GMT';
  async function sendClient(req, res) {
    clientRanges.push(req.headers.range);
    clientAnswers += 1;
    const bytes = archives.clientJar;
    const validators = { ETag: etag, 'Last-Modified': lastModified, 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
    const ifRange = req.headers['if-range'];
    const current = ifRange === undefined || ifRange === etag || ifRange === lastModified;
    if (range && current && Number(range[1]) < bytes.length) {
      const from = Number(range[1]);
      res.writeHead(206, {
        ...validators,
        'Content-Type': 'application/java-archive',
        'Content-Length': bytes.length - from,
        'Content-Range': `bytes ${from}-${bytes.length - 1}/${bytes.length}`,
      });
      return sendBody(res, bytes.subarray(from));
    }
    res.writeHead(200, { ...validators, 'Content-Type': 'application/java-archive', 'Content-Length': bytes.length });
    const cut = cutClientOnce && clientAnswers === 1;
    const stopAfter = stallClient || cut ? 6 * 64 * 1024 : bytes.length;
    await sendBody(res, bytes, stopAfter);
    // The connection drops: what was sent stays sent.
    if (cut) res.destroy();
    return undefined;
  }

  const json = (res, value) => {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://site');
    requests.push(url.pathname);
    // The connection stays open, the request unanswered, until the site closes.
    if (silent) return undefined;
    try {
      switch (url.pathname) {
        case '/api/launcher/config':
          return json(res, config());
        case '/manifest.json':
          return json(res, manifest());
        case `/files/standalone/${CLIENT_VERSION}/client.jar`:
          return await sendClient(req, res);
        case '/download/razoriv/cache_version.txt':
          res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`${CACHE_VERSION}\n`);
          return undefined;
        case `/files/cache-${CACHE_VERSION}.zip`:
          cacheAnswers += 1;
          if (stallCache) {
            res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': archives.cacheZip.length });
            return await sendBody(res, archives.cacheZip, 3 * 64 * 1024);
          }
          return await sendInParts(
            res,
            brokenCacheOnce && cacheAnswers === 1 ? archives.brokenCacheZip : archives.cacheZip,
            'application/zip',
          );
        case '/api/updates/latest':
          // The test puts its recorder in the page meanwhile, so the record
          // starts before the first status the sequence shows.
          await gate;
          return json(res, newsFeed(base));
        case `/download/linux/ZazivevAdizeroz-${NEWER_LAUNCHER}.deb`:
          return await sendInParts(res, archives.installer, 'application/vnd.debian.binary-package');
        default:
          if (archives.pictures[url.pathname]) {
            res.writeHead(200, { 'Content-Type': 'image/png' }).end(archives.pictures[url.pathname]);
            return undefined;
          }
          res.writeHead(404, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html>\n<p>Not here</p>');
          return undefined;
      }
    } catch {
      res.destroy();
      return undefined;
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    clientRanges,
    armGate,
    close: async () => {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
