// The two display fonts ship inside the launcher (SIL Open Font License,
// from the @fontsource packages), so the page looks the same offline, its
// start waits on no outside host and no third party learns of a start.
//
// When the font style-sheet service is the launcher's own origin (the
// default), the build writes under /fonts/ one style sheet with just the
// faces the page's style sheet uses, the woff2 files it names and each
// family's licence, and the head links that style sheet. A packager who
// names a remote service gets that service's style sheet instead.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// Only the weights src/style.css asks for: every face is about 15 KB more
// in the launcher. The latin-ext files are small and, through unicode-range,
// fetched only for text that needs them.
const FACES = [
  { pkg: '@fontsource/cinzel', weights: [700, 900] },
  { pkg: '@fontsource/outfit', weights: [400, 500, 600, 700] },
];
const SUBSETS = ['latin', 'latin-ext'];

export const FONT_STYLESHEET = '/fonts/fonts.css';

// What a remote service is asked for: the same request the page has always
// made of one.
const REMOTE_QUERY = '/css2?family=Cinzel:wght@500;700;900&family=Outfit:wght@400;500;600;700&display=swap';

const MARKER = '<!-- font links -->';

function checkedOrigin(name, value) {
  if (!/^[a-z][a-z0-9+.-]*:\/\/[^\s"'<>/]+$/i.test(value)) {
    throw new Error(`${name} must be an origin such as https://fonts.example (scheme and host, no path), got "${value}"`);
  }
  return value;
}

// Reads the font services from the environment the build passes; without
// one, as in a plain `npm run build`, the fonts are the bundled ones.
export function fontServicesFromEnv(env = process.env) {
  const pageOrigin = env.VITE_PAGE_ORIGIN || 'razoriv://localhost';
  const read = (name) => (env[name] ? checkedOrigin(name, env[name]) : pageOrigin);
  return {
    pageOrigin,
    stylesheetService: read('VITE_FONT_STYLESHEET_SERVICE'),
    fileService: read('VITE_FONT_FILE_SERVICE'),
  };
}

// The head's font links: early connections to remote services only (the
// page's own origin needs none), then the font style sheet.
export function fontLinks({ pageOrigin, stylesheetService, fileService }) {
  const links = [];
  if (stylesheetService !== pageOrigin) links.push(`<link rel="preconnect" href="${stylesheetService}" />`);
  if (fileService !== pageOrigin) links.push(`<link rel="preconnect" href="${fileService}" crossorigin="anonymous" />`);
  const href = stylesheetService === pageOrigin ? FONT_STYLESHEET : stylesheetService + REMOTE_QUERY;
  links.push(`<link rel="stylesheet" href="${href}" />`);
  return links;
}

// Built-page file name (under the page root) to content.
export function bundledFontFiles() {
  const files = new Map();
  let css = '/* Display fonts bundled with the launcher; licences in the .txt files beside this one. */\n';
  for (const { pkg, weights } of FACES) {
    const dir = path.dirname(require.resolve(`${pkg}/LICENSE`));
    const metadata = JSON.parse(fs.readFileSync(path.join(dir, 'metadata.json'), 'utf8'));
    const ranges = JSON.parse(fs.readFileSync(path.join(dir, 'unicode.json'), 'utf8'));
    for (const weight of weights) {
      if (!metadata.weights.includes(weight)) throw new Error(`${pkg} has no weight ${weight}`);
      for (const subset of SUBSETS.filter((s) => metadata.subsets.includes(s))) {
        const file = `${metadata.id}-${subset}-${weight}-normal.woff2`;
        files.set(`fonts/${file}`, fs.readFileSync(path.join(dir, 'files', file)));
        css += `@font-face {
  font-family: '${metadata.family}';
  font-style: normal;
  font-display: swap;
  font-weight: ${weight};
  src: url(./${file}) format('woff2');
  unicode-range: ${ranges[subset]};
}
`;
      }
    }
    files.set(`fonts/${metadata.family}-OFL.txt`, fs.readFileSync(path.join(dir, 'LICENSE')));
  }
  files.set(FONT_STYLESHEET.slice(1), css);
  return files;
}

const TYPES = { '.css': 'text/css', '.woff2': 'font/woff2', '.txt': 'text/plain' };

export function bundledFonts(services = fontServicesFromEnv()) {
  const bundled = services.stylesheetService === services.pageOrigin;
  let files;
  const load = () => (files ??= bundledFontFiles());
  return {
    name: 'bundled-fonts',
    transformIndexHtml: {
      // After Vite's own pass, which would try to bundle a local style sheet.
      order: 'post',
      handler(html) {
        const at = html.indexOf(MARKER);
        if (at < 0) throw new Error(`index.html lost its "${MARKER}" placeholder`);
        const indent = html.slice(html.lastIndexOf('\n', at) + 1, at);
        return html.replace(MARKER, fontLinks(services).join(`\n${indent}`));
      },
    },
    generateBundle() {
      if (!bundled) return;
      for (const [fileName, source] of load()) this.emitFile({ type: 'asset', fileName, source });
    },
    configureServer(server) {
      if (!bundled) return;
      server.middlewares.use((req, res, next) => {
        const name = decodeURIComponent(req.url.split('?')[0]).replace(/^\//, '');
        const body = load().get(name);
        if (!body) return next();
        res.setHeader('Content-Type', TYPES[path.extname(name)] ?? 'application/octet-stream');
        res.end(body);
      });
    },
  };
}
