import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, waitForStatus, withPlan, calls, logLines } from './harness.js';

const session = pageSession();

async function ready(plan = {}) {
  const opened = await session.open({ plan: withPlan(plan) });
  await waitForStatus(opened.page, 'Ready to play!');
  // Seen after the page's own handler: did the web view keep its menu?
  await opened.page.evaluate(() => {
    window.addEventListener('contextmenu', (e) => {
      window.__defaultKept = !e.defaultPrevented;
    });
  });
  return opened;
}

const menuShown = (page) => page.evaluate(() => !document.getElementById('contextMenu').hidden);
const defaultKept = (page) => page.evaluate(() => window.__defaultKept);

test('which right clicks get the page menu', async (t) => {
  const cases = [
    // target, setup, page menu shown
    ['the hero title', '.hero-title', null, true],
    ['the news area', '.update-cards', null, true],
    ['a button', '#checkUpdatesButton', null, false],
    ['a button label inside a button', '#playButtonText', null, false],
    ['a link', '.site-link >> nth=0', null, false],
    ['the drop-down', '#characterSelect', null, false],
    ['text inside the settings dialog', '#generalTab .setting-description >> nth=0', '#settingsButton', false],
    ['the settings backdrop', '#settingsModal', '#settingsButton', false],
  ];
  for (const [name, target, before, shown] of cases) {
    await t.test(name, async () => {
      const { page, context } = await ready();
      if (before) await page.click(before);
      // An open menu is hidden by a right click that keeps the default one.
      await page.evaluate(() => {
        document.getElementById('contextMenu').hidden = false;
      });
      const box = await page.locator(target).boundingBox();
      await page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
      assert.equal(await menuShown(page), shown);
      assert.equal(await defaultKept(page), !shown);
      await context.close();
    });
  }
});

test('the menu stays inside the window', async (t) => {
  const { width, height } = { width: 1280, height: 720 };
  const cases = [
    // pointer, expected top-left corner (bottom-right corner: see layout test)
    [[300, 300], [300, 300]],
    [[1, 1], [8, 8]],
    [[width - 1, 300], [null, 300]],
  ];
  const { page, context } = await ready();
  for (const [[x, y], [left, top]] of cases) {
    await t.test(`at ${x},${y}`, async () => {
      await page.mouse.click(x, y, { button: 'right' });
      const box = await page.locator('#contextMenu').boundingBox();
      assert.equal(Math.round(box.x), left ?? width - 8 - Math.round(box.width));
      assert.equal(Math.round(box.y), top);
      await page.keyboard.press('Escape');
    });
  }
  await context.close();
});

test('what hides the menu', async (t) => {
  const ways = [
    ['a left click elsewhere', (page) => page.mouse.click(400, 600)],
    ['a left click on a control', (page) => page.click('#settingsButton')],
    // A disabled control gets no click event at all; the press still counts.
    ['a left click on a disabled control', async (page) => {
      assert.equal(await page.isDisabled('#quickPlayButton'), true);
      const box = await page.locator('#quickPlayButton').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    }],
    ['the Escape key', (page) => page.keyboard.press('Escape')],
    ['the window losing focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['a resize', (page) => page.setViewportSize({ width: 1200, height: 700 })],
  ];
  for (const [name, hideIt] of ways) {
    await t.test(name, async () => {
      const { page, context } = await ready();
      await page.click('.hero-title', { button: 'right' });
      assert.equal(await menuShown(page), true);
      await hideIt(page);
      // A resize reaches the page with the next frame, not at once.
      await page.waitForFunction(() => document.getElementById('contextMenu').hidden, null, { timeout: 5000 });
      await context.close();
    });
  }
});

test('the menu item runs a manual update check', async () => {
  const { page, context } = await ready();
  await page.click('.hero-title', { button: 'right' });
  await page.click('#contextRefresh');
  assert.equal(await menuShown(page), false);
  await waitForStatus(page, 'All updates checked — Ready to play!');
  assert.equal((await calls(page, 'check_launcher_updates')).length, 2);
  await context.close();
});

test('site links open their data-url through the link opener', async () => {
  const { page, context } = await ready();
  const expected = [
    ['.quick-links .site-link:text-is("Store")', 'https://razoriv.com/store'],
    ['.quick-links .site-link:text-is("Vote")', 'https://razoriv.com/vote'],
    ['.quick-links .site-link:text-is("Website")', 'https://razoriv.com'],
    ['.quick-links .site-link:text-is("Discord")', 'https://discord.gg/razoriv'],
  ];
  for (const [selector] of expected) await page.click(selector);
  await page.click('#settingsButton');
  await page.click('.settings-tab[data-tab="whats-new"]');
  await page.click('#whatsNewTab .site-link');
  await page.waitForFunction(() => window.__test.calls.filter((c) => c.name === 'open_url').length === 5);
  assert.deepEqual(
    (await calls(page, 'open_url')).map((c) => c.args.url),
    [...expected.map(([, url]) => url), 'https://razoriv.com'],
  );
  // The page itself never navigates.
  assert.equal(page.url(), session.server.url);
  await context.close();
});

test('a refused link only logs its error', async () => {
  const { page, context } = await ready({ open_url: { error: 'URL is not allowed' } });
  // A link whose data-url the back end does not accept, and one without a
  // data-url, which falls back to its own address.
  await page.evaluate(() => {
    const store = document.querySelector('.quick-links .site-link');
    store.dataset.url = 'https://RAZORIV.com/store';
    document.querySelectorAll('.quick-links .site-link')[1].removeAttribute('data-url');
  });
  await page.click('.quick-links .site-link >> nth=0');
  await page.click('.quick-links .site-link >> nth=1');
  await page.waitForFunction(
    () => window.__test.calls.filter((c) => c.name === 'write_log' && c.args.message.includes('Failed to open URL')).length === 2,
  );
  assert.deepEqual(
    (await calls(page, 'open_url')).map((c) => c.args.url),
    ['https://RAZORIV.com/store', 'https://razoriv.com/vote'],
  );
  const failures = (await logLines(page)).filter((l) => l.includes('Failed to open URL'));
  for (const line of failures) assert.match(line, /^\[[^\]]+\] \[ERROR\] Failed to open URL: URL is not allowed$/);
  assert.equal(await page.textContent('#status'), 'Ready to play!');
  assert.equal(page.url(), session.server.url);
  await context.close();
});

test('window buttons that fail leave the page working', async () => {
  const { page, context, errors } = await ready();
  await page.evaluate(() => {
    window.launcherBridge.minimizeWindow = () => {
      throw new Error('no window');
    };
  });
  await page.click('#minimize');
  await page.click('#close');
  assert.deepEqual(await page.evaluate(() => window.__test.windowOps), ['close']);
  assert.deepEqual(errors, []);
  await context.close();
});
