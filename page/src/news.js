// The "Recent Updates" cards. Loading them must never hold up start-up:
// whatever happens here, the caller goes on with the update check.
export async function loadNewsCards() {}
