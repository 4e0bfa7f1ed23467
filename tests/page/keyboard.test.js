import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSession, waitForStatus, withPlan, calls, artifactsDir, distDir, character } from './harness.js';

const session = pageSession();

const PICTURE = `data:image/png;base64,${fs.readFileSync(path.join(distDir, 'icon.png')).toString('base64')}`;
const news = {
  fetch_updates: {
    result: {
      success: true,
      updates: [
        { id: 2, title: 'Emberfall', slug: 'emberfall', date: '2025-11-06T11:34:32+00:00', featured_image: PICTURE },
        { id: 1, title: 'Ashen Keep', slug: 'ashen-keep', date: '2025-10-01T11:34:32+00:00', excerpt: 'A new dungeon' },
      ],
    },
  },
};

async function ready(plan = {}) {
  const opened = await session.open({ plan: withPlan({ ...news, ...plan }) });
  await waitForStatus(opened.page, 'Ready to play!');
  return opened;
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`;
  });

// Presses Tab (or Shift+Tab) until the focus is on `selector`; fails when it
// never gets there. Only the keyboard moves the focus.
async function tabTo(page, selector, { back = false, limit = 40 } = {}) {
  for (let i = 0; i < limit; i += 1) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`Tab never reached ${selector}; ended on ${await focused(page)}`);
}

const shot = (page, name) => page.screenshot({ path: path.join(artifactsDir, name) });

test('keyboard only: settings, a new character and a news card', async () => {
  const { page, context, errors } = await ready({ get_config: { result: { closeOnLaunch: false, autoUpdate: true, closeDelay: 5 } } });

  // Settings: open, change two values, save.
  await tabTo(page, '#settingsButton');
  await shot(page, 'focus-settings-button.png');
  await page.keyboard.press('Enter');
  await page.locator('#settingsModal.active').waitFor();
  assert.equal(await focused(page), '#closeSettings', 'the focus moves into the dialog');
  await tabTo(page, '#closeOnLaunch');
  await page.keyboard.press('Space');
  await tabTo(page, '#closeDelay');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#closeDelayValue'), '7');
  await shot(page, 'focus-settings-slider.png');
  await tabTo(page, '#saveSettings');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
  assert.deepEqual((await calls(page, 'save_config'))[0].args, {
    config: { closeOnLaunch: true, autoUpdate: true, closeDelay: 7 },
  });
  assert.equal(await page.locator('#settingsModal.active').count(), 0);
  assert.equal(await focused(page), '#settingsButton', 'the focus comes back to the button that opened it');

  // Character dialog: open, add a character, answer the message, leave.
  await tabTo(page, '#characterManagement');
  await page.keyboard.press('Enter');
  await page.locator('#characterModal.active').waitFor();
  assert.equal(await focused(page), '#closeCharacterModal');
  await tabTo(page, '#newUsername');
  await page.keyboard.type('Aldo');
  await shot(page, 'focus-character-username.png');
  await page.keyboard.press('Tab');
  await page.keyboard.type('secret');
  await tabTo(page, '#newQuickLaunch');
  await page.keyboard.press('Space');
  await tabTo(page, '#addCharacterBtn');
  await page.keyboard.press('Enter');
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await page.textContent('#alertModalMessage'), 'Character "Aldo" added successfully!');
  assert.equal(await focused(page), '#alertOkBtn');
  await page.keyboard.press('Enter');
  await page.locator('#customAlertModal.active').waitFor({ state: 'detached' });
  assert.equal(await focused(page), '#addCharacterBtn', 'back where the player was in the character dialog');
  const saved = (await calls(page, 'save_characters')).map((c) => c.args.characters.map((x) => [x.username, x.quickLaunch]));
  assert.deepEqual(saved, [[['Aldo', true]]]);
  // The new row's Delete button names its character.
  assert.equal(await page.getAttribute('#characterTableBody .delete-btn', 'aria-label'), 'Delete Aldo');
  await tabTo(page, '#characterTableBody .delete-btn');
  await shot(page, 'focus-character-delete.png');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#characterModal.active').count(), 0);
  assert.equal(await focused(page), '#characterManagement');

  // News card: reached by Tab, opened with Enter.
  await tabTo(page, '.update-card[data-slug="ashen-keep"]', { back: true });
  await shot(page, 'focus-news-card.png');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'open_url'));
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args.url), ['https://razoriv.com/updates/ashen-keep']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('every control the keyboard reaches shows a focus ring', async () => {
  const { page, context } = await ready({ get_characters: { result: [character('1', 'aldo', { quickLaunch: true })] } });
  const ring = () =>
    page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2;
    });
  const seen = [];
  await page.keyboard.press('Tab');
  for (let i = 0; i < 40; i += 1) {
    // Once round the page: the focus is back on a control already seen.
    // Past the last control the focus leaves the page for the browser.
    if (await page.evaluate(() => document.activeElement === document.body || document.activeElement.dataset.seen === 'yes')) break;
    await page.evaluate(() => {
      document.activeElement.dataset.seen = 'yes';
    });
    const at = await focused(page);
    seen.push(at);
    assert.equal(await ring(), true, `no focus ring on ${at}`);
    await page.keyboard.press('Tab');
  }
  // The drop-down, the information badge and Quick Play are among them.
  for (const wanted of ['#characterSelect', 'span.info-icon', '#quickPlayButton', 'div.update-card']) {
    assert.ok(seen.includes(wanted), `${wanted} not reached: ${seen.join(' ')}`);
  }
  // The badge's tooltip shows while the badge has the focus, and its text
  // is the badge's description.
  // (It fades in over 0.3 s.)
  const tipShown = (selector) =>
    page.waitForFunction((s) => getComputedStyle(document.querySelector(s), '::after').opacity === '1', selector, {
      timeout: 5000,
    });
  await tabTo(page, '.account-label-row .info-icon');
  await tipShown('.account-label-row .info-icon');
  assert.equal(
    await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent),
    "Automatically login with the selected character's credentials for easy access",
  );
  await shot(page, 'focus-info-badge.png');
  await tabTo(page, '#quickPlayButton');
  await tipShown('.quick-play-tooltip');
  assert.equal(
    await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent),
    'Launches all characters with Quick Play enabled at once, each with their own login credentials',
  );
  await shot(page, 'focus-quick-play.png');
  await context.close();
});

test('Escape closes the settings and character dialogs as their ✕ does', async (t) => {
  await t.test('settings: the edits stay in the controls, nothing is saved or reloaded', async () => {
    const { page, context } = await ready({ get_config: { result: { closeOnLaunch: false, autoUpdate: true, closeDelay: 3 } } });
    await page.click('#settingsButton');
    await page.locator('#closeDelay').fill('9');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#settingsModal.active').count(), 0);
    assert.equal(await page.evaluate(() => document.getElementById('settingsModal').open), false);
    await page.click('#settingsButton');
    assert.equal(await page.inputValue('#closeDelay'), '9');
    assert.equal((await calls(page, 'save_config')).length, 0);
    assert.equal((await calls(page, 'get_config')).length, 1);
    await context.close();
  });
  await t.test('character dialog', async () => {
    const { page, context } = await ready();
    await page.click('#characterManagement');
    await page.locator('#characterModal.active').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#characterModal.active').count(), 0);
    assert.equal(await page.evaluate(() => document.getElementById('characterModal').open), false);
    await context.close();
  });
});

test('the message dialog ignores Escape, even pressed twice', async () => {
  const { page, context } = await ready();
  await page.click('#characterManagement');
  await page.click('#addCharacterBtn');
  await page.locator('#customAlertModal.active').waitFor();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('customAlertModal').open), true);
  assert.equal(await page.locator('#characterModal.active').count(), 1);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#customAlertModal.active').count(), 0);
  assert.equal(await page.locator('#characterModal.active').count(), 1);
  await context.close();
});

test('focus stays inside an open dialog and the page behind is inert', async () => {
  const { page, context } = await ready();
  await page.click('#settingsButton');
  const inside = [];
  for (let i = 0; i < 14; i += 1) {
    await page.keyboard.press('Tab');
    inside.push(await page.evaluate(() => document.getElementById('settingsModal').contains(document.activeElement)));
  }
  assert.ok(inside.every(Boolean), JSON.stringify(inside));
  for (let i = 0; i < 14; i += 1) {
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.getElementById('settingsModal').contains(document.activeElement)), true);
  }
  // A click on a control behind the dialog lands on the dialog's backdrop.
  assert.equal(await page.evaluate(() => document.elementFromPoint(1200, 200).id), 'settingsModal');
  assert.equal(await page.evaluate(() => document.querySelector('.app').matches(':modal, :modal *')), false);
  await context.close();
});

test('names and roles a screen reader announces', async () => {
  const { page, context } = await ready();
  const seen = await page.evaluate(() => {
    const attr = (sel, name) => document.querySelector(sel).getAttribute(name);
    return {
      minimize: attr('#minimize', 'aria-label'),
      close: attr('#close', 'aria-label'),
      closeSettings: attr('#closeSettings', 'aria-label'),
      closeCharacters: attr('#closeCharacterModal', 'aria-label'),
      status: [attr('#status', 'role'), attr('#status', 'aria-live')],
      bar: [attr('#progressContainer .progress-bar', 'role'), attr('#progressContainer .progress-bar', 'aria-valuemin'), attr('#progressContainer .progress-bar', 'aria-valuemax')],
      dialogs: [...document.querySelectorAll('.modal')].map((d) => [d.tagName, document.getElementById(d.getAttribute('aria-labelledby')).textContent]),
      card: [attr('.update-card', 'role'), attr('.update-card', 'tabindex')],
    };
  });
  assert.deepEqual(seen, {
    minimize: 'Minimize',
    close: 'Close',
    closeSettings: 'Close',
    closeCharacters: 'Close',
    status: ['status', 'polite'],
    bar: ['progressbar', '0', '100'],
    dialogs: [
      ['DIALOG', 'Character Management'],
      ['DIALOG', 'Settings'],
      ['DIALOG', 'Alert'],
    ],
    card: ['link', '0'],
  });
  await context.close();
});
