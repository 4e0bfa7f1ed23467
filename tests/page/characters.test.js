import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { pageSession, calls, logLines, text, waitForStatus, withPlan, artifactsDir, character, chooseCharacter } from './harness.js';
import { resolveBuildSettings } from '../../page/build-settings-env.js';

const session = pageSession();
// The passphrase the page was built with (run.sh builds it in this environment).
const LEGACY_PASSPHRASE = resolveBuildSettings().VITE_LEGACY_PASSPHRASE;

// Encrypted the way earlier launcher builds stored passwords.
const encrypt = (plain, passphrase) =>
  execFileSync('openssl', ['enc', '-aes-256-cbc', '-md', 'md5', '-salt', '-A', '-base64', '-pass', `pass:${passphrase}`], {
    input: plain,
    stdio: ['pipe', 'pipe', 'ignore'],
  })
    .toString()
    .trim();

async function ready(list, changes = {}) {
  const opened = await session.open({
    plan: withPlan({ get_characters: { result: list }, ...changes }),
  });
  await waitForStatus(opened.page, 'Ready to play!');
  return opened;
}

async function openDialog(page) {
  await page.click('#characterManagement');
  await page.locator('#characterModal.active').waitFor();
}

// Waits for the message or confirmation dialog, reads it, answers it.
async function answerDialog(page, button = '#alertOkBtn') {
  await page.locator('#customAlertModal.active').waitFor();
  const shown = { title: await text(page, '#alertModalTitle'), message: await text(page, '#alertModalMessage') };
  await page.click(button);
  await page.locator('#customAlertModal.active').waitFor({ state: 'detached' });
  return shown;
}

async function fillAdd(page, username, password, quick = false) {
  await page.fill('#newUsername', username);
  await page.fill('#newPassword', password);
  await page.setChecked('#newQuickLaunch', quick);
}

// A save refused by the back end, in the secret store's own words.
const SAVE_ERROR = 'Cannot create an item in a locked collection';
const saveErrorDialog = { title: 'Error', message: `Could not save the characters: ${SAVE_ERROR}` };
const SAVE_ERROR_LOG = `[ERROR] Saving characters failed: ${SAVE_ERROR}`;

// Log lines without their time stamp, once `count` of them mention `part`.
async function loggedWith(page, part, count = 1) {
  await page.waitForFunction(
    ([p, n]) => window.__test.calls.filter((c) => c.name === 'write_log' && c.args.message.includes(p)).length >= n,
    [part, count],
  );
  return (await logLines(page)).filter((l) => l.includes(part)).map((l) => l.replace(/^\[[^\]]+\] /, ''));
}

const saves = async (page) => (await calls(page, 'save_characters')).map((c) => c.args.characters);
const rowNames = (page) => page.locator('#characterTableBody .character-username').allTextContents();
const selectState = (page) =>
  page.evaluate(() => {
    const s = document.getElementById('characterSelect');
    const options = [...document.getElementById(s.getAttribute('aria-controls')).querySelectorAll('[role="option"]')];
    // With no characters the drop-down shows what it would otherwise list.
    return { value: s.value, disabled: s.disabled, options: options.length > 0 ? options.map((o) => o.textContent) : [s.textContent] };
  });

test('add refuses with the first rule broken and keeps the fields', async (t) => {
  const fifteen = Array.from({ length: 15 }, (_, i) => character(String(i + 1), `hero${i + 1}`));
  const cases = [
    // The limit is checked before anything is read from the empty fields.
    ['a 16th character, fields empty', fifteen, ['', ''], 'Maximum 15 characters allowed'],
    ['a user name of spaces', [], ['   ', 'secret'], 'Username and password are required'],
    ['no password', [], ['ashen', ''], 'Username and password are required'],
    ['a two-character password', [], ['ashen', 'ab'], 'Password must be at least 3 characters for auto-login'],
    ['a name differing only in case', [character('1', 'Ashen')], ['aSHEN', 'secret'], 'Character with this username already exists'],
  ];
  for (const [name, list, [username, password], message] of cases) {
    await t.test(name, async () => {
      const { page, context } = await ready(list);
      await openDialog(page);
      await fillAdd(page, username, password);
      if (list.length === 15) {
        assert.equal(await text(page, '#characterCount'), '15 / 15 characters');
        assert.equal(await page.isDisabled('#addCharacterBtn'), true);
        // The disabled button is the first guard; the rule itself is the second.
        await page.evaluate(() => (document.getElementById('addCharacterBtn').disabled = false));
      }
      await page.click('#addCharacterBtn');
      assert.deepEqual(await answerDialog(page), { title: 'Error', message });
      assert.equal(await page.inputValue('#newUsername'), username);
      assert.equal(await page.inputValue('#newPassword'), password);
      assert.deepEqual(await saves(page), []);
      assert.equal(await page.locator('#characterTableBody tr').count(), Math.max(list.length, 1));
      await context.close();
    });
  }
});

// With two marked, the add is refused instead (quick-mark-limit.test.js).
test('adding with quick launch leaves the new character the only marked one', async () => {
  const list = [
    character('1', 'aldo', { quickLaunch: true }),
    character('2', 'brin'),
    character('3', 'cole'),
  ];
  const { page, context } = await ready(list);
  await openDialog(page);
  assert.equal(await page.isVisible('#quickPlayLimitInfo'), false);
  await fillAdd(page, '  dara  ', 'pw3', true);
  const before = Date.now();
  await page.click('#addCharacterBtn');
  assert.deepEqual(await answerDialog(page), { title: 'Success', message: 'Character "dara" added successfully!' });

  const [saved] = await saves(page);
  assert.deepEqual(
    saved.map((c) => [c.username, c.passwordHash, c.quickLaunch]),
    [['aldo', 'aldo-pw', false], ['brin', 'brin-pw', false], ['cole', 'cole-pw', false], ['dara', 'pw3', true]],
  );
  const added = saved[3];
  assert.deepEqual(Object.keys(added), ['id', 'username', 'passwordHash', 'quickLaunch', 'createdAt']);
  assert.match(added.id, /^\d+$/);
  assert.ok(Number(added.id) >= before - 1000);
  assert.equal(added.createdAt, new Date(Number(added.id)).toISOString());

  for (const field of ['#newUsername', '#newPassword']) assert.equal(await page.inputValue(field), '');
  assert.equal(await page.isChecked('#newQuickLaunch'), false);
  assert.deepEqual(await rowNames(page), ['aldo', 'brin', 'cole', 'dara']);
  assert.deepEqual(await page.locator('.quick-launch-checkbox').evaluateAll((b) => b.map((x) => x.checked)), [false, false, false, true]);
  assert.equal(await page.locator('.quick-launch-badge').count(), 1);
  assert.equal(await text(page, '#characterCount'), '4 / 15 characters');
  assert.equal(await page.isVisible('#quickPlayLimitInfo'), false);
  assert.equal(await text(page, '#quickPlayCount'), '1 character enabled');
  // The selection made at load stays; a new character is selected only when none was.
  assert.equal((await selectState(page)).value, '1');
  await context.close();
});

test('a third Quick Play mark is refused and its tick box restored', async () => {
  const list = [character('1', 'aldo', { quickLaunch: true }), character('2', 'brin', { quickLaunch: true }), character('3', 'cole')];
  const { page, context } = await ready(list);
  await openDialog(page);
  assert.equal(await page.isVisible('#quickPlayLimitInfo'), true);
  assert.equal(await text(page, '#quickPlayCount'), '2 characters enabled');

  const third = page.locator('.quick-launch-checkbox[data-id="3"]');
  await third.click();
  assert.deepEqual(await answerDialog(page), {
    title: 'Quick Play Limit',
    message: 'Maximum 2 characters can have Quick Play enabled',
  });
  assert.equal(await third.isChecked(), false);
  assert.deepEqual(await saves(page), []);

  // Freeing a mark makes room again.
  await page.locator('.quick-launch-checkbox[data-id="1"]').click();
  assert.equal(await page.isVisible('#quickPlayLimitInfo'), false);
  await third.click();
  assert.equal(await third.isChecked(), true);
  assert.deepEqual((await saves(page)).map((l) => l.map((c) => c.quickLaunch)), [[false, true, false], [false, true, true]]);
  assert.deepEqual((await selectState(page)).options, ['aldo', 'brin (Quick Launch)', 'cole (Quick Launch)']);
  await context.close();
});

test('the selection at load, after choosing and after deleting', async (t) => {
  const cases = [
    ['the first marked character', [character('1', 'aldo'), character('2', 'brin', { quickLaunch: true })], '2'],
    ['without marks the first one', [character('1', 'aldo'), character('2', 'brin')], '1'],
  ];
  for (const [name, list, selected] of cases) {
    await t.test(name, async () => {
      const { page, context } = await ready(list);
      assert.equal((await selectState(page)).value, selected);
      await context.close();
    });
  }

  await t.test('deleting the selected one falls back to the first, the last one to none', async () => {
    const list = [character('1', 'aldo'), character('2', 'brin'), character('3', 'cole')];
    const { page, context } = await ready(list);
    await chooseCharacter(page, 'brin');
    await openDialog(page);

    await page.click('.delete-btn[data-id="2"]');
    assert.deepEqual(await answerDialog(page, '#alertCancelBtn'), {
      title: 'Delete Character',
      message: 'Are you sure you want to delete character "brin"?',
    });
    assert.deepEqual(await rowNames(page), ['aldo', 'brin', 'cole']);
    assert.deepEqual(await saves(page), []);

    await page.click('.delete-btn[data-id="2"]');
    await answerDialog(page);
    assert.deepEqual(await rowNames(page), ['aldo', 'cole']);
    assert.equal((await selectState(page)).value, '1');

    for (const id of ['1', '3']) {
      await page.click(`.delete-btn[data-id="${id}"]`);
      await answerDialog(page);
    }
    assert.deepEqual((await saves(page)).map((l) => l.map((c) => c.id)), [['1', '3'], ['3'], []]);
    assert.deepEqual(await selectState(page), { value: '', disabled: true, options: ['No character selected'] });
    assert.equal(await text(page, '#characterTableBody'), 'No characters added yet');
    assert.equal(await text(page, '#characterCount'), '0 / 15 characters');
    await context.close();
  });
});

test('Play sends the character chosen in the drop-down', async () => {
  const { page, context } = await ready([character('1', 'aldo', { quickLaunch: true }), character('2', 'brin')]);
  await chooseCharacter(page, 'brin');
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: 'brin', password: 'brin-pw' });
  await context.close();
});

test('a user name with markup is shown as typed', async () => {
  const name = '<img src=x onerror="window.__owned=1"><b>x</b>';
  const { page, context, errors } = await ready([character('1', name, { quickLaunch: true })]);
  await openDialog(page);
  assert.equal(await text(page, '#characterTableBody .character-username'), name);
  assert.equal(await page.locator('#characterTableBody img, #characterTableBody b').count(), 0);
  assert.deepEqual((await selectState(page)).options, [`${name} (Quick Launch)`]);
  await page.click('.delete-btn');
  assert.equal((await answerDialog(page, '#alertCancelBtn')).message, `Are you sure you want to delete character "${name}"?`);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('legacy passwords are decrypted at load and saved back as plain text', async () => {
  const legacy = encrypt('ember-Sh4rd', LEGACY_PASSPHRASE);
  const foreign = encrypt('unknown', 'another passphrase');
  const list = [
    character('1', 'aldo', { passwordHash: legacy }),
    { id: '2', username: 'brin', password: 'older-pw', quickLaunch: false, createdAt: '2025-01-01T00:00:00.000Z' },
    character('3', 'cole', { passwordHash: foreign }),
  ];
  const { page, context } = await ready(list);
  const [saved] = await saves(page);
  assert.deepEqual(
    saved.map((c) => [c.username, c.passwordHash, 'password' in c]),
    [['aldo', 'ember-Sh4rd', false], ['brin', 'older-pw', false], ['cole', foreign, false]],
  );
  // The migration save comes before anything else can change the list.
  const names = (await calls(page)).map((c) => c.name);
  assert.ok(names.indexOf('save_characters') < names.indexOf('get_launcher_version'));

  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: 'aldo', password: 'ember-Sh4rd' });
  await context.close();
});

test('a failed migration save keeps the loaded list, and is shown and logged', async () => {
  const list = [character('1', 'aldo', { passwordHash: encrypt('ember', LEGACY_PASSPHRASE) }), character('2', 'brin')];
  const { page, context } = await ready(list, { save_characters: { error: SAVE_ERROR } });
  assert.deepEqual(await answerDialog(page), saveErrorDialog);
  assert.deepEqual(await loggedWith(page, 'Saving characters failed'), [SAVE_ERROR_LOG]);
  assert.deepEqual((await selectState(page)).options, ['aldo', 'brin']);
  await page.click('#playButton');
  await waitForStatus(page, 'Client launched successfully');
  assert.deepEqual((await calls(page, 'launch_client'))[0].args, { username: 'aldo', password: 'ember' });
  assert.equal((await calls(page, 'save_characters')).length, 1);
  await context.close();
});

test('a failed load shows no characters and saves nothing', async () => {
  const { page, context } = await ready(null, { get_characters: { error: 'bridge gone' } });
  assert.deepEqual(await selectState(page), { value: '', disabled: true, options: ['No character selected'] });
  await openDialog(page);
  assert.equal(await text(page, '#characterTableBody'), 'No characters added yet');
  assert.equal(await page.isDisabled('#quickPlayButton'), true);
  assert.deepEqual(await saves(page), []);
  await context.close();
});

// The keyring was locked when the launcher started (its prompt dismissed):
// the back end gives "" for both passwords and marks each with what to do.
const UNREAD =
  'Could not read the saved passwords from your keyring (The secret store is locked). ' +
  'Unlock your keyring and press Check for Updates.';
const unread = (c) => ({ ...c, passwordHash: '', passwordUnavailable: UNREAD });

test('passwords the keyring did not give are shown, and read again on Check for Updates', async (t) => {
  const list = [character('1', 'aldo', { quickLaunch: true }), character('2', 'brin')];
  const locked = list.map(unread);
  for (const [name, later, message] of [
    ['unlocked meanwhile', list, null],
    ['still locked', locked, UNREAD],
  ]) {
    await t.test(name, async () => {
      const { page, context } = await session.open({
        plan: withPlan({ get_characters: [{ result: locked }, { result: later }] }),
      });
      // Shown at start, in the message dialog; the list itself is all there.
      assert.deepEqual(await answerDialog(page), { title: 'Keyring', message: UNREAD });
      await waitForStatus(page, 'Ready to play!');
      assert.deepEqual((await selectState(page)).options, ['aldo (Quick Launch)', 'brin']);
      assert.deepEqual(await loggedWith(page, 'passwords not read'), [`[ERROR] Character passwords not read: ${UNREAD}`]);

      await page.click('#checkUpdatesButton');
      if (message !== null) assert.deepEqual(await answerDialog(page), { title: 'Keyring', message });
      else await loggedWith(page, 'Character passwords read from the keyring');
      await waitForStatus(page, 'All updates checked — Ready to play!');
      assert.equal((await calls(page, 'get_characters')).length, 2);
      await page.click('#quickPlayButton');
      await waitForStatus(page, 'Launched 1 client with Quick Play');
      const [launch] = await calls(page, 'launch_quick_play');
      assert.deepEqual(launch.args.credentials, [{ username: 'aldo', password: message === null ? 'aldo-pw' : '' }]);
      // No save carries "" as a password the keyring would keep.
      assert.deepEqual(await saves(page), []);
      await context.close();
    });
  }
});

test('changes are saved without waiting for the previous save', async () => {
  const { page, context } = await ready([character('1', 'aldo')], { save_characters: { hold: true } });
  await openDialog(page);
  await fillAdd(page, 'brin', 'secret');
  await page.click('#addCharacterBtn');
  await page.locator('.quick-launch-checkbox[data-id="1"]').click();
  await page.click('.delete-btn[data-id="1"]');
  await answerDialog(page);
  // Three saves in flight, none answered, each with the whole list as it was.
  assert.equal(await page.evaluate(() => window.__test.pending.save_characters.length), 3);
  assert.deepEqual(
    (await saves(page)).map((l) => l.map((c) => `${c.username}:${c.quickLaunch}`)),
    [['aldo:false', 'brin:false'], ['aldo:true', 'brin:false'], ['brin:false']],
  );
  // The addition is reported once its own save has answered.
  assert.equal(await page.locator('#customAlertModal.active').count(), 0);
  await page.evaluate(() => window.__test.settle('save_characters', { result: null }));
  assert.deepEqual(await answerDialog(page), { title: 'Success', message: 'Character "brin" added successfully!' });
  await context.close();
});

test('a failed save is shown to the player and logged, never reported as success', async (t) => {
  const cases = [
    ['adding', async (page) => {
      await fillAdd(page, 'brin', 'secret');
      await page.click('#addCharacterBtn');
    }],
    ['ticking Quick Play', (page) => page.locator('.quick-launch-checkbox[data-id="1"]').click()],
    ['deleting', async (page) => {
      await page.click('.delete-btn[data-id="1"]');
      await page.locator('#customAlertModal.active').waitFor();
      assert.equal(await text(page, '#alertModalTitle'), 'Delete Character');
      // The answer to the question is followed at once by the next message.
      await page.click('#alertOkBtn');
      await page.waitForFunction(() => document.getElementById('alertModalTitle').textContent !== 'Delete Character');
    }],
  ];
  for (const [name, change] of cases) {
    await t.test(name, async () => {
      const { page, context } = await ready([character('1', 'aldo')], { save_characters: { error: SAVE_ERROR } });
      await openDialog(page);
      await change(page);
      assert.deepEqual(await answerDialog(page), saveErrorDialog);
      assert.deepEqual(await loggedWith(page, 'Saving characters failed'), [SAVE_ERROR_LOG]);
      assert.equal(await page.locator('#customAlertModal.active').count(), 0, 'no second message follows');
      assert.equal((await saves(page)).length, 1);
      await context.close();
    });
  }
});

test('browser preview keeps characters without their passwords', async () => {
  const { page, context } = await session.open();
  await openDialog(page);
  await fillAdd(page, 'aldo', 'secret', true);
  await page.click('#addCharacterBtn');
  await answerDialog(page);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('razoriv_characters')));
  assert.deepEqual(stored.map((c) => Object.keys(c)), [['id', 'username', 'quickLaunch', 'createdAt']]);
  assert.equal(stored[0].username, 'aldo');
  await context.close();
});

test('screenshot: the character dialog with a few characters', async () => {
  const { page, context } = await ready([
    character('1', 'Ashenveil', { quickLaunch: true }),
    character('2', 'brin_of_the_north'),
    character('3', '<b>Cole</b>', { quickLaunch: true }),
    character('4', 'Dara'),
  ]);
  await openDialog(page);
  await page.screenshot({ path: path.join(artifactsDir, 'character-dialog.png') });
  await context.close();
});

// The character Play was set to is kept with the settings and chosen again
// at the next start; settings written before that read as they always did.
test('the selected character is remembered across restarts', async (t) => {
  const list = [character('1', 'aldo', { quickLaunch: true }), character('2', 'brin'), character('3', 'cole')];
  const stored = (extra) => ({ get_config: { result: { closeOnLaunch: true, autoUpdate: true, closeDelay: 7, ...extra } } });

  await t.test('choosing one stores it with the other settings unchanged', async () => {
    const { page, context } = await session.open({ plan: withPlan({ ...stored({}), get_characters: { result: list } }) });
    await waitForStatus(page, 'Ready to play!');
    await chooseCharacter(page, 'cole');
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
    assert.deepEqual((await calls(page, 'save_config')).map((c) => c.args.config), [
      { closeOnLaunch: true, autoUpdate: true, closeDelay: 7, selectedCharacter: '3' },
    ]);
    await context.close();
  });

  const starts = [
    ['the stored one is selected at start', { selectedCharacter: '2' }, 'brin'],
    ['an older settings file: the first marked one', {}, 'aldo'],
    ['a stored one since deleted: the first marked one', { selectedCharacter: '9' }, 'aldo'],
  ];
  for (const [name, extra, username] of starts) {
    await t.test(name, async () => {
      const { page, context } = await session.open({ plan: withPlan({ ...stored(extra), get_characters: { result: list } }) });
      await waitForStatus(page, 'Ready to play!');
      await page.click('#playButton');
      await waitForStatus(page, 'Client launched successfully');
      assert.equal((await calls(page, 'launch_client'))[0].args.username, username);
      await context.close();
    });
  }

  await t.test('saving the settings dialog keeps the selection', async () => {
    const { page, context } = await session.open({
      plan: withPlan({ ...stored({ selectedCharacter: '2' }), get_characters: { result: list } }),
    });
    await waitForStatus(page, 'Ready to play!');
    await page.click('#settingsButton');
    await page.click('#saveSettings');
    await page.waitForFunction(() => window.__test.calls.some((c) => c.name === 'save_config'));
    assert.equal((await calls(page, 'save_config'))[0].args.config.selectedCharacter, '2');
    await context.close();
  });
});
