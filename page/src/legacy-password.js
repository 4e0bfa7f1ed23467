import CryptoJS from 'crypto-js';

// Earlier launcher builds stored passwords encrypted with a fixed passphrase
// in OpenSSL's "Salted__" format (EVP_BytesToKey with MD5, AES-256-CBC).
// crypto-js reads that format directly when given the passphrase as a string.
export const LEGACY_MARKER = 'U2FsdGVkX1';
const LEGACY_PASSPHRASE = '$6p$18$Nm8mGaRf5MiMw4GtBd3Baz';

export function isLegacyEncrypted(stored) {
  return typeof stored === 'string' && stored.startsWith(LEGACY_MARKER);
}

// Returns the plain text, or null when it cannot be recovered (wrong
// passphrase, damaged text); the caller then keeps the stored value.
export function decryptLegacy(stored) {
  try {
    const text = CryptoJS.AES.decrypt(stored, LEGACY_PASSPHRASE).toString(CryptoJS.enc.Utf8);
    return text || null;
  } catch (err) {
    console.warn('Could not decrypt a legacy password:', err);
    return null;
  }
}
