import { state } from './state.js';
import { byId, setShown } from './dom.js';
import { showStatusAction } from './status-action.js';

const statusEl = () => byId('status');
const container = () => byId('progressContainer');
const fill = () => byId('progressFill');
const details = () => byId('progressDetails');
const bytesLine = () => byId('progressBytes');
const bar = () => document.querySelector('#progressContainer .progress-bar');

// The bar tells assistive technology what it shows.
function setBarValue(p, text) {
  bar().setAttribute('aria-valuenow', String(p));
  if (text) bar().setAttribute('aria-valuetext', text);
  else bar().removeAttribute('aria-valuetext');
}

// A number and its unit stay on one line: a narrow sidebar must not leave
// "4821.5" at the end of one line and "KB/s" at the start of the next.
const NBSP = '\u00a0';

// `action` is a way out the status offers as a button ({ label, run });
// every new status takes the previous one's away.
export function setStatus(text, action = null) {
  statusEl().textContent = text;
  showStatusAction(action);
}

export function setStatusLoading(on) {
  statusEl().classList.toggle('loading', on);
}

function resetBar() {
  fill().style.width = '0%';
  fill().classList.remove('has-progress');
  details().textContent = '';
  showBytes(null);
  setBarValue(0, '');
}

function showBytes(text) {
  bytesLine().textContent = text ?? '';
  setShown(bytesLine(), text !== null);
}

// Decimal megabytes with one decimal: 12400000 bytes -> "12.4 MB".
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)}${NBSP}MB`;

// "12.4 MB of 96.0 MB" while the total is known; null otherwise.
function bytesText(payload) {
  const received = Number(payload.received);
  const total = Number(payload.total);
  if (!Number.isFinite(received) || !Number.isFinite(total) || total <= 0 || received < 0) return null;
  return `${megabytes(received)} of ${megabytes(total)}`;
}

export function showProgress() {
  resetBar();
  setShown(container(), true);
}

export function hideProgress() {
  setShown(container(), false);
  resetBar();
}

export function refreshVersionText() {
  const el = byId('versionText');
  el.textContent = state.clientVersion
    ? `Launcher v${state.launcherVersion} · Client ${state.clientVersion}`
    : `Launcher v${state.launcherVersion}`;
}

// Shortest decimal form: 12.0 -> "12", 12.3 -> "12.3".
function num(value) {
  const n = Number(value);
  return Number.isFinite(n) ? String(n) : '0';
}

// The back end sends one event per received chunk; the bar follows them
// whether or not the progress area is visible.
export function onDownloadProgress(event) {
  const payload = (event && event.payload) || {};
  let p = Number(payload.percentage);
  if (!Number.isFinite(p)) p = 0;
  p = Math.min(100, Math.max(0, p));

  fill().style.width = `${p}%`;
  if (p > 0) fill().classList.add('has-progress');

  const label = payload.label ? String(payload.label) : 'Downloading...';
  const speed = Number(payload.speed);
  let line = label;
  if (p > 0) {
    line = `${label} — ${num(p)}% · ${num(payload.speed)}${NBSP}KB/s · ETA${NBSP}${num(payload.eta)}s`;
  } else if (speed > 0) {
    line = `${label} — ${num(speed)}${NBSP}KB/s`;
  }
  details().textContent = line;
  showBytes(bytesText(payload));
  setBarValue(p, line);
}

// The preview simulation drives the bar directly and leaves the fill where
// it ended.
export function previewProgress(p, text) {
  fill().style.width = `${p}%`;
  details().textContent = text;
  setBarValue(p, text);
}

export function setProgressVisible(on) {
  setShown(container(), on);
}
