import { byId, element } from './dom.js';

// The character drop-down, drawn by the page: a web view's own <select>
// opens a system menu in the desktop's colours, not the launcher's. It is a
// select-only combobox (a button) that owns a list box; the focus stays on
// the button while the list is open, and the active entry is named to a
// screen reader through aria-activedescendant.

// Letters typed within this pause are one search ("co" finds "cole").
const TYPE_AHEAD_PAUSE_MS = 700;

const box = () => byId('characterSelect');
const list = () => byId('characterList');
const entries = () => [...list().querySelectorAll('[role="option"]')];

let activeIndex = -1;
let typed = '';
let typedTimer = null;
let choose = () => {};

const isOpen = () => box().getAttribute('aria-expanded') === 'true';
const chosenIndex = () => entries().findIndex((o) => o.getAttribute('aria-selected') === 'true');

function setActive(index) {
  const all = entries();
  if (all.length === 0) return;
  activeIndex = Math.max(0, Math.min(index, all.length - 1));
  all.forEach((o, i) => o.classList.toggle('active', i === activeIndex));
  box().setAttribute('aria-activedescendant', all[activeIndex].id);
  all[activeIndex].scrollIntoView({ block: 'nearest' });
}

// The list hangs outside the side panel, whose blur and scrolling would
// clip it, so it is placed under the button each time it opens.
function place() {
  const r = box().getBoundingClientRect();
  const el = list();
  el.style.left = `${r.left}px`;
  el.style.width = `${r.width}px`;
  el.style.top = `${r.bottom + 4}px`;
  el.style.maxHeight = `${Math.max(80, window.innerHeight - r.bottom - 12)}px`;
}

function open(index = chosenIndex()) {
  if (box().disabled || entries().length === 0) return;
  place();
  list().hidden = false;
  box().setAttribute('aria-expanded', 'true');
  setActive(index < 0 ? 0 : index);
}

function close() {
  list().hidden = true;
  box().setAttribute('aria-expanded', 'false');
  box().removeAttribute('aria-activedescendant');
  for (const o of entries()) o.classList.remove('active');
  activeIndex = -1;
}

function showChosen(index) {
  const all = entries();
  all.forEach((o, i) => o.setAttribute('aria-selected', String(i === index)));
  box().textContent = all[index].textContent;
  box().value = all[index].dataset.value;
}

function pick(index) {
  close();
  if (index < 0 || index === chosenIndex()) return;
  showChosen(index);
  choose(box().value);
}

// Type-ahead: the first entry after the active one that starts with what was
// typed; one letter pressed again moves on among the entries it starts.
function findTyped(letter) {
  clearTimeout(typedTimer);
  typedTimer = setTimeout(() => {
    typed = '';
  }, TYPE_AHEAD_PAUSE_MS);
  typed += letter.toLowerCase();
  const sameLetter = [...typed].every((c) => c === typed[0]);
  const wanted = sameLetter ? typed[0] : typed;
  const all = entries();
  const start = activeIndex < 0 ? chosenIndex() : activeIndex;
  // A search that grows keeps the entry it already found when it still fits.
  const from = sameLetter || typed.length === 1 ? start + 1 : start;
  for (let step = 0; step < all.length; step += 1) {
    const i = (((from + step) % all.length) + all.length) % all.length;
    if (all[i].textContent.toLowerCase().startsWith(wanted)) return i;
  }
  return -1;
}

function onKey(e) {
  if (box().disabled) return;
  const printable = e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
  if (!isOpen()) {
    if (['Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(e.key)) open();
    else if (e.key === 'Home') open(0);
    else if (e.key === 'End') open(entries().length - 1);
    else if (printable) {
      const found = findTyped(e.key);
      open(found < 0 ? chosenIndex() : found);
    } else return;
    e.preventDefault();
    return;
  }
  const last = entries().length - 1;
  if (e.key === 'ArrowUp' && e.altKey) pick(activeIndex);
  else if (e.key === 'ArrowDown') setActive(activeIndex + 1);
  else if (e.key === 'ArrowUp') setActive(activeIndex - 1);
  else if (e.key === 'Home') setActive(0);
  else if (e.key === 'End') setActive(last);
  else if (e.key === 'PageDown') setActive(activeIndex + 10);
  else if (e.key === 'PageUp') setActive(activeIndex - 10);
  else if (e.key === 'Enter' || (e.key === ' ' && typed === '')) pick(activeIndex);
  else if (e.key === 'Escape') close();
  else if (e.key === 'Tab') {
    // The focus moves on as usual; the entry it leaves is the choice.
    pick(activeIndex);
    return;
  } else if (printable) {
    const found = findTyped(e.key);
    if (found >= 0) setActive(found);
  } else return;
  e.preventDefault();
  // Escape here closes the list, and nothing else the page closes with it.
  e.stopPropagation();
}

export function wireCharacterPicker(onChoose) {
  choose = onChoose;
  box().addEventListener('keydown', onKey);
  box().addEventListener('click', () => {
    if (isOpen()) close();
    else open();
  });
  box().addEventListener('blur', close);
  // A press on the list keeps the focus on the button.
  list().addEventListener('mousedown', (e) => e.preventDefault());
  list().addEventListener('click', (e) => {
    const option = e.target instanceof Element ? e.target.closest('[role="option"]') : null;
    if (option) pick(entries().indexOf(option));
  });
  list().addEventListener('mousemove', (e) => {
    const option = e.target instanceof Element ? e.target.closest('[role="option"]') : null;
    if (option && entries().indexOf(option) !== activeIndex) setActive(entries().indexOf(option));
  });
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (!isOpen() || !(e.target instanceof Node)) return;
      if (box().contains(e.target) || list().contains(e.target)) return;
      close();
    },
    true,
  );
  // The list stays where it was placed: whatever moves the button under it
  // closes it instead.
  document.addEventListener(
    'scroll',
    (e) => {
      if (isOpen() && e.target !== list()) close();
    },
    true,
  );
  window.addEventListener('resize', close);
  window.addEventListener('blur', close);
}

// `choices` are { value, label }; `chosen` the value shown, null for none.
export function fillCharacterPicker(choices, chosen, emptyText) {
  close();
  list().replaceChildren(
    ...choices.map((c, i) => {
      const option = element('li', 'character-option', c.label);
      option.id = `characterOption${i}`;
      option.setAttribute('role', 'option');
      option.setAttribute('aria-selected', 'false');
      option.dataset.value = c.value;
      return option;
    }),
  );
  const index = choices.findIndex((c) => c.value === chosen);
  if (index < 0) {
    box().textContent = emptyText;
    box().value = '';
  } else {
    showChosen(index);
  }
  box().disabled = choices.length === 0;
}
