// Values the build supplies to the page script. Kept in one module so a
// packager changes them in one place; tests read them from here too.

// Earlier launcher builds encrypted stored passwords with this passphrase.
// Without the right value those passwords are simply used as stored.
export const LEGACY_PASSPHRASE = '$6p$18$Nm8mGaRf5MiMw4GtBd3Baz';
