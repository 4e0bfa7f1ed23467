import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pageSession, waitForStatus, withPlan, calls, artifactsDir } from './harness.js';

const session = pageSession();

const stored = (closeOnLaunch, closeDelay) => ({
  get_config: { result: { closeOnLaunch, autoUpdate: true, closeDelay } },
});

async function ready(plan) {
  const opened = await session.open({ plan: withPlan(plan) });
  await waitForStatus(opened.page, 'Ready to play!');
  return opened;
}

const isOpen = (page) => page.evaluate(() => document.getElementById('settingsModal').classList.contains('active'));

const controls = (page) =>
  page.evaluate(() => ({
    closeOnLaunch: document.getElementById('closeOnLaunch').checked,
    slider: document.getElementById('closeDelay').value,
    label: document.getElementById('closeDelayValue').textContent,
    autoUpdate: [document.getElementById('autoUpdate').checked, document.getElementById('autoUpdate').disabled],
  }));

async function openSettings(page) {
  await page.click('#settingsButton');
  assert.equal(await isOpen(page), true);
}

// The first countdown text shows which delay the page is really using.
async function countdownStart(page) {
  await page.click('#playButton');
  await page.waitForFunction(() => window.__test.statuses.some((s) => s.startsWith('Closing in ')));
  return page.evaluate(() => window.__test.statuses.find((s) => s.startsWith('Closing in ')));
}

test('closing without saving keeps the edits in the controls only', async (t) => {
  const ways = [
    ['the ✕ button', (page) => page.click('#closeSettings')],
    ['the backdrop', (page) => page.mouse.click(20, 400)],
  ];
  for (const [name, closeIt] of ways) {
    await t.test(name, async () => {
      const { page, context } = await ready(stored(true, 3));
      await openSettings(page);
      await page.locator('#closeDelay').fill('9');
      assert.equal(await page.textContent('#closeDelayValue'), '9');
      await closeIt(page);
      assert.equal(await isOpen(page), false);

      await openSettings(page);
      assert.deepEqual(await controls(page), { closeOnLaunch: true, slider: '9', label: '9', autoUpdate: [true, true] });
      await page.click('#closeSettings');
      assert.equal((await calls(page, 'save_config')).length, 0);
      assert.equal((await calls(page, 'get_config')).length, 1);
      assert.equal(await countdownStart(page), 'Closing in 3 seconds...');
      await context.close();
    });
  }
});

test('a drag that ends on the backdrop leaves the dialog open', async () => {
  const { page, context } = await ready({});
  await openSettings(page);
  const box = await page.locator('#settingsModal .modal-content').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(20, 400);
  await page.mouse.up();
  assert.equal(await isOpen(page), true);
  await context.close();
});

test('Reset to Default, then Cancel, brings the stored values back', async () => {
  const { page, context } = await ready(stored(true, 12));
  await openSettings(page);
  assert.deepEqual(await controls(page), { closeOnLaunch: true, slider: '12', label: '12', autoUpdate: [true, true] });

  await page.click('#resetSettings');
  assert.equal(await isOpen(page), true);
  assert.deepEqual(await controls(page), { closeOnLaunch: false, slider: '5', label: '5', autoUpdate: [true, true] });

  await page.click('#cancelSettings');
  assert.equal(await isOpen(page), false);
  await page.waitForFunction(() => window.__test.calls.filter((c) => c.name === 'get_config').length === 2);
  await page.waitForFunction(() => document.getElementById('closeDelayValue').textContent === '12');
  assert.deepEqual(await controls(page), { closeOnLaunch: true, slider: '12', label: '12', autoUpdate: [true, true] });
  assert.equal((await calls(page, 'save_config')).length, 0);
  await context.close();
});

test('Save with 15 stores numbers and takes effect at once', async (t) => {
  const answers = [
    ['stored', { result: null }],
    ['store fails', { error: 'Failed to write config.json: Permission denied' }],
  ];
  for (const [name, answer] of answers) {
    await t.test(name, async () => {
      const { page, context, errors } = await ready({ ...stored(false, 5), save_config: answer });
      await openSettings(page);
      await page.check('#closeOnLaunch');
      await page.locator('#closeDelay').fill('15');
      await page.click('#saveSettings');
      await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
      assert.deepEqual((await calls(page, 'save_config')).map((c) => c.args), [
        { config: { closeOnLaunch: true, autoUpdate: true, closeDelay: 15 } },
      ]);
      await page.waitForFunction(() => !document.getElementById('settingsModal').classList.contains('active'));
      assert.equal(await page.textContent('#status'), 'Ready to play!');
      assert.equal(await countdownStart(page), 'Closing in 15 seconds...');
      const failures = (await calls(page, 'write_log')).map((c) => c.args.message).filter((l) => l.includes('[ERROR]'));
      assert.deepEqual(
        failures.map((l) => l.replace(/^.*\[ERROR\] /, '')),
        'error' in answer ? [`Saving settings failed: ${answer.error}`] : [],
      );
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('tabs switch panes and stay chosen', async () => {
  const { page, context } = await ready({});
  await openSettings(page);
  const shown = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#settingsModal .settings-tab, #settingsModal .settings-tab-content')]
        .filter((el) => el.classList.contains('active'))
        .map((el) => el.id || el.dataset.tab),
    );
  assert.deepEqual(await shown(), ['general', 'generalTab']);
  assert.equal(await page.isVisible('#generalTab'), true);

  await page.click('.settings-tab[data-tab="whats-new"]');
  assert.deepEqual(await shown(), ['whats-new', 'whatsNewTab']);
  assert.equal(await page.isVisible('#generalTab'), false);
  assert.equal(await page.isVisible('#updatesList'), true);
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(artifactsDir, 'page-settings-whats-new.png') });

  await page.click('#closeSettings');
  await openSettings(page);
  assert.deepEqual(await shown(), ['whats-new', 'whatsNewTab']);

  await page.click('.settings-tab[data-tab="general"]');
  assert.deepEqual(await shown(), ['general', 'generalTab']);
  await page.locator('#closeDelay').fill('9');
  await page.waitForTimeout(1400);
  await page.screenshot({ path: path.join(artifactsDir, 'page-settings-general.png') });
  await context.close();
});

test('in an ordinary browser the settings live in local storage', async () => {
  const { page, context } = await session.open();
  await page.click('#settingsButton');
  await page.check('#closeOnLaunch');
  await page.locator('#closeDelay').fill('11');
  await page.click('#cancelSettings');
  // Nothing stored yet: Cancel falls back to the settings in force.
  await page.waitForFunction(() => document.getElementById('closeDelayValue').textContent === '5');
  assert.equal(await page.isChecked('#closeOnLaunch'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('launcher_config')), null);

  await page.click('#settingsButton');
  await page.locator('#closeDelay').fill('11');
  await page.click('#saveSettings');
  assert.equal(
    await page.evaluate(() => localStorage.getItem('launcher_config')),
    '{"closeOnLaunch":false,"autoUpdate":true,"closeDelay":11}',
  );
  await context.close();
});
