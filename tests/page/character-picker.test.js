import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, waitForStatus, withPlan, character, shot } from './harness.js';

// The character drop-down is drawn by the page in its own colours, and is
// used with the keyboard and read by a screen reader as a list box.

const session = pageSession();

const LIST = [
  character('1', 'aldo', { quickLaunch: true }),
  character('2', 'brin'),
  character('3', 'carl'),
  character('4', 'cole'),
  character('5', 'dara'),
];

async function ready({ list = LIST, clock = false } = {}) {
  const opened = await session.open({ clock, plan: withPlan({ get_characters: { result: list } }) });
  await waitForStatus(opened.page, 'Ready to play!');
  return opened;
}

// What a screen reader and the player meet, read from the page.
const picker = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('characterSelect');
    const list = document.getElementById(box.getAttribute('aria-controls'));
    const active = document.getElementById(box.getAttribute('aria-activedescendant') ?? '');
    const open = box.getAttribute('aria-expanded') === 'true';
    return {
      shown: box.textContent.trim(),
      open,
      listShown: list !== null && !list.hidden && list.getClientRects().length > 0,
      active: open && active ? active.textContent : null,
      chosen: list ? [...list.querySelectorAll('[role="option"][aria-selected="true"]')].map((o) => o.textContent) : [],
      focusOnBox: document.activeElement === box,
    };
  });

const remembered = async (page) =>
  (await calls(page, 'save_config')).map((c) => c.args.config.selectedCharacter);

// Relative luminance of a computed CSS colour (sRGB), 0 black to 1 white.
const luminance = (css) => {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

test('the drop-down is one combobox that controls a list box', async () => {
  const { page, context } = await ready();
  const roles = await page.evaluate(() => {
    const box = document.getElementById('characterSelect');
    const list = document.getElementById(box.getAttribute('aria-controls'));
    return {
      role: box.getAttribute('role'),
      popup: box.getAttribute('aria-haspopup'),
      expanded: box.getAttribute('aria-expanded'),
      label: document.getElementById(box.getAttribute('aria-labelledby'))?.textContent,
      listRole: list?.getAttribute('role'),
      options: list ? [...list.children].map((o) => [o.getAttribute('role'), o.textContent, o.getAttribute('aria-selected')]) : [],
      // Nothing else the keyboard or a screen reader meets in its place.
      selects: document.querySelectorAll('select').length,
    };
  });
  assert.deepEqual(roles, {
    role: 'combobox',
    popup: 'listbox',
    expanded: 'false',
    label: 'Characters',
    listRole: 'listbox',
    options: [
      ['option', 'aldo (Quick Launch)', 'true'],
      ['option', 'brin', 'false'],
      ['option', 'carl', 'false'],
      ['option', 'cole', 'false'],
      ['option', 'dara', 'false'],
    ],
    selects: 0,
  });
  assert.deepEqual(await picker(page), {
    shown: 'aldo (Quick Launch)',
    open: false,
    listShown: false,
    active: null,
    chosen: ['aldo (Quick Launch)'],
    focusOnBox: false,
  });
  await context.close();
});

test('a click opens the list drawn by the page in its dark colours', async () => {
  const { page, context } = await ready();
  await page.click('#characterSelect');
  assert.deepEqual(await picker(page), {
    shown: 'aldo (Quick Launch)',
    open: true,
    listShown: true,
    active: 'aldo (Quick Launch)',
    chosen: ['aldo (Quick Launch)'],
    focusOnBox: true,
  });
  const colours = await page.evaluate(() => {
    const list = document.getElementById('characterList');
    const option = (i) => getComputedStyle(list.querySelectorAll('[role="option"]')[i]);
    return {
      list: getComputedStyle(list).backgroundColor,
      text: option(1).color,
      active: option(0).backgroundColor,
      activeText: option(0).color,
    };
  });
  // Dark ground, light text, and the highlighted entry no system blue.
  assert.ok(luminance(colours.list) < 0.05, `list background ${colours.list}`);
  assert.ok(luminance(colours.text) > 0.6, `entry text ${colours.text}`);
  const [r, g, b] = colours.active.match(/[\d.]+/g).map(Number);
  assert.ok(!(b > r && b > g), `highlight ${colours.active}`);
  assert.ok(luminance(colours.activeText) > 0.6, `highlighted text ${colours.activeText}`);
  // The whole list shows inside the window, below the drop-down.
  const box = await page.locator('#characterSelect').boundingBox();
  const list = await page.locator('#characterList').boundingBox();
  assert.ok(list.y >= box.y + box.height - 1 && list.y + list.height <= 720, JSON.stringify({ box, list }));
  await shot(page, 'character-list-open');
  await context.close();
});

test('the keyboard opens, moves, chooses and leaves the list', async (t) => {
  const cases = [
    // name, keys after the focus reaches the drop-down, then: shown, open, active entry, saved choices, focus kept
    ['Enter opens on the chosen entry', ['Enter'], 'aldo (Quick Launch)', true, 'aldo (Quick Launch)', [], true],
    ['Space opens', [' '], 'aldo (Quick Launch)', true, 'aldo (Quick Launch)', [], true],
    ['Alt+Down opens', ['Alt+ArrowDown'], 'aldo (Quick Launch)', true, 'aldo (Quick Launch)', [], true],
    ['Down opens', ['ArrowDown'], 'aldo (Quick Launch)', true, 'aldo (Quick Launch)', [], true],
    ['Down moves, Enter chooses and closes', ['Enter', 'ArrowDown', 'ArrowDown', 'Enter'], 'carl', false, null, ['3'], true],
    ['Up moves back', ['Enter', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Enter'], 'brin', false, null, ['2'], true],
    ['Up on the first entry stays', ['Enter', 'ArrowUp'], 'aldo (Quick Launch)', true, 'aldo (Quick Launch)', [], true],
    ['Down on the last entry stays', ['Enter', 'End', 'ArrowDown'], 'aldo (Quick Launch)', true, 'dara', [], true],
    ['End and Space choose the last', ['Enter', 'End', ' '], 'dara', false, null, ['5'], true],
    ['Home goes back to the first', ['Enter', 'End', 'Home', 'Enter'], 'aldo (Quick Launch)', false, null, [], true],
    ['Escape closes without a change', ['Enter', 'ArrowDown', 'Escape'], 'aldo (Quick Launch)', false, null, [], true],
    ['Tab chooses and moves on', ['Enter', 'ArrowDown', 'Tab'], 'brin', false, null, ['2'], false],
    ['Alt+Up chooses and closes', ['Enter', 'ArrowDown', 'Alt+ArrowUp'], 'brin', false, null, ['2'], true],
    ['a first letter goes to its entry', ['Enter', 'd'], 'aldo (Quick Launch)', true, 'dara', [], true],
    ['the same letter again goes to the next with it', ['Enter', 'c', 'c'], 'aldo (Quick Launch)', true, 'cole', [], true],
    ['the first letters together find their entry', ['Enter', 'c', 'o', 'Enter'], 'cole', false, null, ['4'], true],
    ['a letter with the list closed opens it at its entry', ['b'], 'aldo (Quick Launch)', true, 'brin', [], true],
    ['a letter nothing starts with stays put', ['Enter', 'ArrowDown', 'z'], 'aldo (Quick Launch)', true, 'brin', [], true],
  ];
  for (const [name, keys, shown, open, active, saved, focusOnBox] of cases) {
    await t.test(name, async () => {
      // The time stands still: typed letters stay one search however slow the machine.
      const { page, context } = await ready({ clock: true });
      await page.focus('#characterSelect');
      for (const key of keys) await page.keyboard.press(key);
      const now = await picker(page);
      assert.deepEqual(
        { shown: now.shown, open: now.open, listShown: now.listShown, active: now.active, focusOnBox: now.focusOnBox },
        { shown, open, listShown: open, active, focusOnBox },
      );
      assert.deepEqual(now.chosen, [shown]);
      if (saved.length > 0) await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
      assert.deepEqual(await remembered(page), saved);
      await context.close();
    });
  }
});

test('typed letters start a new search after a pause', async () => {
  const { page, context } = await ready({ clock: true });
  await page.focus('#characterSelect');
  await page.keyboard.press('c');
  await page.clock.runFor(2000);
  await page.keyboard.press('b');
  assert.equal((await picker(page)).active, 'brin');
  await context.close();
});

test('the mouse chooses an entry; a click elsewhere closes without a change', async (t) => {
  await t.test('a click on an entry chooses it', async () => {
    const { page, context } = await ready();
    await page.click('#characterSelect');
    await page.locator('#characterList [role="option"]', { hasText: 'cole' }).click();
    const now = await picker(page);
    assert.deepEqual([now.shown, now.open, now.listShown, now.focusOnBox], ['cole', false, false, true]);
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
    assert.deepEqual(await remembered(page), ['4']);
    await context.close();
  });
  const elsewhere = [
    ['the page', (page) => page.mouse.click(400, 600)],
    ['the drop-down again', (page) => page.click('#characterSelect')],
  ];
  for (const [name, click] of elsewhere) {
    await t.test(`a click on ${name}`, async () => {
      const { page, context } = await ready();
      await page.click('#characterSelect');
      await page.keyboard.press('ArrowDown');
      await click(page);
      const now = await picker(page);
      assert.deepEqual([now.shown, now.open, now.listShown], ['aldo (Quick Launch)', false, false]);
      assert.deepEqual(await remembered(page), []);
      await context.close();
    });
  }
});

test('with no characters the drop-down says so and does not open', async () => {
  const { page, context } = await ready({ list: [] });
  assert.equal(await page.isDisabled('#characterSelect'), true);
  await page.locator('#characterSelect').click({ force: true });
  const now = await picker(page);
  assert.deepEqual([now.shown, now.open, now.listShown, now.chosen], ['No character selected', false, false, []]);
  await context.close();
});
