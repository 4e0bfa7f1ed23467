import CryptoJS from 'crypto-js';
import { LEGACY_PASSPHRASE } from './build-settings.js';
import { logError } from './log.js';

// Earlier launcher builds stored passwords encrypted with a fixed passphrase
// in OpenSSL's "Salted__" format: Base64 text, EVP_BytesToKey with MD5 and one
// round, AES-256-CBC with PKCS#7 padding. crypto-js reads that format when
// given the passphrase as a string; the hash, mode and padding are named here
// so a change of library defaults cannot silently change what is read.
export const LEGACY_MARKER = 'U2FsdGVkX1';

export function isLegacyEncrypted(stored) {
  return typeof stored === 'string' && stored.startsWith(LEGACY_MARKER);
}

// Returns the plain text, or null when it cannot be recovered (wrong
// passphrase, damaged text); the caller then keeps the stored value.
export function decryptLegacy(stored, passphrase = LEGACY_PASSPHRASE) {
  try {
    const bytes = CryptoJS.AES.decrypt(stored, passphrase, {
      hasher: CryptoJS.algo.MD5,
      mode: CryptoJS.mode.CBC,
      padding: CryptoJS.pad.Pkcs7,
    });
    return bytes.toString(CryptoJS.enc.Utf8) || null;
  } catch (err) {
    // The stored text is used as the password instead, which the game will
    // most likely refuse: the log says why.
    logError('Could not decrypt a legacy password', err);
    return null;
  }
}
