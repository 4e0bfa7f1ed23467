// The page's small DOM vocabulary. Texts go in as text, never as markup, so
// whatever a character name or the news feed holds is shown as written.

export const byId = (id) => document.getElementById(id);

export function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// `hidden` rather than a class: the style sheet and assistive technology
// both take it as gone.
export function setShown(el, shown) {
  el.hidden = !shown;
}
