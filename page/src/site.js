// The game's web site. The launcher build can point the page elsewhere (a
// test server, a staging site) by setting VITE_SITE_BASE_URL when the page is
// built; it must then match the launcher's own site base URL, or the content
// policy and the link allow-list will refuse what the page asks for.
export const SITE_BASE_URL = import.meta.env.VITE_SITE_BASE_URL || 'https://razoriv.com';
