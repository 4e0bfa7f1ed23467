import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, calls, text, waitForStatus, withPlan, character, shot } from './harness.js';

// With two characters marked for Quick Play, the dialog says why a third
// mark is not taken instead of moving the marks behind the player's back,
// and the notice about the limit leaves "Add Character" in view.

const session = pageSession();
const twoMarked = [
  character('1', 'aldo', { quickLaunch: true }),
  character('2', 'brin'),
  character('3', 'cole', { quickLaunch: true }),
];

async function openWith(list, height = 720) {
  const opened = await session.open({ height, plan: withPlan({ get_characters: { result: list } }) });
  await waitForStatus(opened.page, 'Ready to play!');
  await opened.page.click('#characterManagement');
  await opened.page.locator('#characterModal.active').waitFor();
  return opened;
}

const saves = async (page) => (await calls(page, 'save_characters')).map((c) => c.args.characters);

test('ticking "Set as quick launch" with two marked says why and changes nothing', async () => {
  const { page, context } = await openWith(twoMarked);
  await page.click('#newQuickLaunch');
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await text(page, '#alertModalTitle'), 'Quick Play Limit');
  assert.equal(
    await text(page, '#alertModalMessage'),
    'Maximum 2 characters can have Quick Play enabled\nUntick "Quick Launch" for one of them first; nothing was changed.',
  );
  await shot(page, 'quick-launch-limit-said');
  await page.click('#alertOkBtn');
  assert.equal(await page.isChecked('#newQuickLaunch'), false);

  // Added without the mark: the two marks stay where they were.
  await page.fill('#newUsername', 'dara');
  await page.fill('#newPassword', 'pw3');
  await page.click('#addCharacterBtn');
  await page.locator('#customAlertModal.active').waitFor();
  await page.click('#alertOkBtn');
  const [saved] = await saves(page);
  assert.deepEqual(saved.map((c) => [c.username, c.quickLaunch]), [['aldo', true], ['brin', false], ['cole', true], ['dara', false]]);
  await context.close();
});

test('a quick-launch add that reaches the list with two marked is refused whole', async () => {
  const { page, context } = await openWith(twoMarked);
  await page.fill('#newUsername', 'dara');
  await page.fill('#newPassword', 'pw3');
  // As if the box had been ticked before the second mark was made.
  await page.evaluate(() => {
    document.getElementById('newQuickLaunch').checked = true;
  });
  await page.click('#addCharacterBtn');
  await page.locator('#customAlertModal.active').waitFor();
  assert.equal(await text(page, '#alertModalTitle'), 'Error');
  assert.equal(
    await text(page, '#alertModalMessage'),
    'Maximum 2 characters can have Quick Play enabled\nUntick "Quick Launch" for one of them first; nothing was changed.',
  );
  await page.click('#alertOkBtn');
  assert.deepEqual(await saves(page), []);
  assert.equal(await page.inputValue('#newUsername'), 'dara');
  await context.close();
});

test('the limit notice leaves "Add Character" in view above the footer', async () => {
  for (const height of [720]) {
    const { page, context } = await openWith(twoMarked, height);
    assert.equal(await page.isVisible('#quickPlayLimitInfo'), true);
    const box = await page.evaluate(() => {
      const body = document.querySelector('#characterModal .modal-body').getBoundingClientRect();
      const add = document.getElementById('addCharacterBtn').getBoundingClientRect();
      const footer = document.querySelector('#characterModal .modal-footer').getBoundingClientRect();
      return { bodyBottom: body.bottom, addBottom: add.bottom, footerTop: footer.top };
    });
    assert.ok(box.addBottom <= box.bodyBottom && box.addBottom <= box.footerTop, `height ${height}: ${JSON.stringify(box)}`);
    await shot(page, `quick-launch-limit-notice-${height}`);
    await context.close();
  }
});
