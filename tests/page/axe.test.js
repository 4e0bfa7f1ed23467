import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pageSession, waitForStatus, withPlan, artifactsDir, character } from './harness.js';

const session = pageSession();
const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const news = {
  fetch_updates: {
    result: {
      success: true,
      updates: [
        { id: 2, title: 'Emberfall', slug: 'emberfall', date: '2025-11-06T11:34:32+00:00', excerpt: 'The storm-lit look' },
        { id: 1, title: 'Ashen Keep', slug: 'ashen-keep', date: '2025-10-01T11:34:32+00:00' },
      ],
    },
  },
};
const characters = {
  get_characters: {
    result: [character('1', 'Ashenveil', { quickLaunch: true }), character('2', 'brin')],
  },
};

// Serious and critical findings of axe-core on the page as it stands, one
// line each, so a failure says what and where.
async function seriousViolations(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.join(', ')}`);
}

async function ready(plan = {}) {
  const opened = await session.open({ plan: withPlan({ ...news, ...characters, ...plan }) });
  await waitForStatus(opened.page, 'Ready to play!');
  // The entrance animations fade the page in; axe reads colours as drawn.
  await opened.page.waitForTimeout(1400);
  return opened;
}

test('no serious or critical accessibility faults in the main states', async (t) => {
  const states = [
    ['main window', {}, async () => {}],
    ['settings dialog', {}, async (page) => {
      await page.click('#settingsButton');
    }],
    ['settings dialog, What\'s New?', {}, async (page) => {
      await page.click('#settingsButton');
      await page.click('.settings-tab[data-tab="whats-new"]');
    }],
    ['character dialog', {}, async (page) => {
      await page.click('#characterManagement');
    }],
    ['message dialog over the character dialog', {}, async (page) => {
      await page.click('#characterManagement');
      await page.click('#characterTableBody .delete-btn >> nth=0');
    }],
    ['character list open', {}, async (page) => {
      await page.click('#characterSelect');
      await page.keyboard.press('ArrowDown');
    }],
    ['menu open', {}, async (page) => {
      await page.click('.hero-title', { button: 'right' });
    }],
    ['during a download', {
      check_for_updates: { result: { updateAvailable: true, version: '318' } },
      download_update: { hold: true },
    }, async (page) => {
      await page.evaluate(() =>
        window.__test.emit('download-progress', { percentage: 63, speed: 4821.5, eta: 4, label: 'Game client' }),
      );
    }],
  ];
  for (const [name, plan, reach] of states) {
    await t.test(name, async () => {
      let opened;
      if (plan.download_update) {
        opened = await session.open({ plan: withPlan({ ...news, ...characters, ...plan }) });
        await opened.page.waitForFunction(() => window.__test.pending.download_update?.length === 1);
        await opened.page.waitForTimeout(1400);
      } else {
        opened = await ready(plan);
      }
      const { page, context } = opened;
      await reach(page);
      // Dialogs and tooltips fade; let them finish.
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(artifactsDir, `axe-${name.replace(/[^a-z]+/gi, '-').toLowerCase()}.png`) });
      assert.deepEqual(await seriousViolations(page), []);
      await context.close();
    });
  }
});
