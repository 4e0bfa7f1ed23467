// The launcher's build settings as the page build sees them: VITE_<name>
// variables (the CMake name without its RAZORIV_ prefix). The CMake build
// passes every value; a build started by hand, the development server and
// the page tests get the launcher's defaults from the same file CMake reads.
import fs from 'node:fs';

const defaults = JSON.parse(fs.readFileSync(new URL('../cmake/build-settings.json', import.meta.url), 'utf8'));

export function viteName(cmakeName) {
  return cmakeName.replace(/^RAZORIV_/, 'VITE_');
}

// The value of every setting: the environment's where set, else the default.
// Lists are written as one comma-separated value, as CMake passes them.
export function resolveBuildSettings(env = process.env) {
  const values = {};
  for (const [name, { default: fallback }] of Object.entries(defaults)) {
    const key = viteName(name);
    values[key] = env[key] ?? (Array.isArray(fallback) ? fallback.join(',') : fallback);
  }
  // The page shows the site's domain name; it follows the site address.
  const host = new URL(values.VITE_SITE_BASE_URL).hostname.toLowerCase();
  values.VITE_SITE_DOMAIN = host;
  values.VITE_SITE_DOMAIN_CAPITALS = host.toUpperCase();
  return values;
}
