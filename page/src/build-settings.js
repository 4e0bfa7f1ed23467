// Values the launcher build supplies to the page script, all in one module.
// vite.config.js fills them in from the launcher's build settings, so the
// page and the back end always agree (the content policy and the link
// allow-list refuse addresses the back end was not built with).

// The game's web site.
export const SITE_BASE_URL = import.meta.env.VITE_SITE_BASE_URL;
// Earlier launcher builds encrypted stored passwords with this passphrase.
// Without the right value those passwords are simply used as stored.
export const LEGACY_PASSPHRASE = import.meta.env.VITE_LEGACY_PASSPHRASE;
