// Drives the journal's page in Debian's Chromium (never a downloaded browser):
// the day's timeline, a search for a word of a mail's body, a summary, and
// forgetting an entry. Prints the page's first contentful paint.
// Usage: node page_test.mjs URL_WITH_KEY PROFILE_DIR [SCREENSHOT.png]
import puppeteer from 'puppeteer-core';
import assert from 'node:assert/strict';

const [url, profile, shot] = process.argv.slice(2);
const base = new URL(url).origin;
const day = '2026-03-09';

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--window-size=1280,900'],
});
const step = (what) => console.log('page test: ' + what);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(r.status() + ' ' + r.url()); });
  page.on('dialog', (d) => d.accept());

  // The key in the address becomes the cookie; the address is cleaned of it.
  await page.goto(url);
  assert.ok(page.url().startsWith(base + '/') && !page.url().includes('key='), page.url());

  // The simulated workday arrives entry by entry; wait until the day holds it.
  let count = 0;
  for (let i = 0; i < 900; i++) {
    count = await page.evaluate(async (d) => {
      const from = Date.UTC(...d.split('-').map((x, k) => Number(x) - (k === 1 ? 1 : 0)));
      const r = await fetch('/api/entries?from=' + from + '&to=' + (from + 86400000));
      return (await r.json()).entries.length;
    }, day);
    const status = await page.evaluate(async () => (await (await fetch('/api/status')).json()).capture.state);
    if (count > 0 && status === 'ended') break;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(count >= 5, 'the workday left ' + count + ' entries');

  await page.goto(base + '/#day=' + day, { waitUntil: 'load' });
  await page.reload({ waitUntil: 'load' });
  const paint = await page.evaluate(() => {
    const p = performance.getEntriesByName('first-contentful-paint')[0];
    return p ? p.startTime : null;
  });
  console.log('first contentful paint: ' + (paint === null ? 'n/a' : paint.toFixed(1) + ' ms'));
  await page.waitForFunction((n) => document.querySelectorAll('#timeline .visit').length === n, {}, count);
  const apps = await page.$$eval('#timeline .app-label', (ls) => ls.map((l) => l.textContent));
  assert.ok(apps.includes('Google Chrome') && apps.includes('Slack'), 'timeline rows: ' + apps.join(', '));
  await page.click('#timeline .visit');
  await page.waitForSelector('#detail:not([hidden]) .title');
  step('the timeline shows ' + count + ' visits in ' + apps.length + ' rows');

  // A word of the Gmail message's body, found across all days and marked.
  await page.type('#q', 'deposit');
  await page.click('#search-form button[type=submit]');
  await page.waitForSelector('#results .result mark');
  const marked = await page.$$eval('#results mark', (ms) => ms.map((m) => m.textContent.toLowerCase()));
  assert.ok(marked.includes('deposit'), 'marks: ' + marked.join(', '));
  const firstTitle = await page.$eval('#results .result .title', (t) => t.textContent);
  assert.match(firstTitle, /offsite/i);
  step('search finds the mail: ' + firstTitle);

  // Back to the day, and its summary from the stand-in model server.
  await page.click('#close-search');
  await page.click('#summarise');
  await page.waitForSelector('#summary .narrative, #summary .error', { timeout: 60000 });
  const narrative = await page.$eval('#summary', (s) => s.textContent);
  assert.match(narrative, /Lisbon offsite/, narrative);
  assert.match(narrative, /deposit/, 'the reading list: ' + narrative);
  step('the summary reads: ' + narrative.slice(0, 80));

  if (shot) {
    await page.screenshot({ path: shot, fullPage: false });
    step('screenshot in ' + shot);
  }

  // The summary's request may have started the simulated day again (it had
  // ended); wait until that run is over too, so the day holds still.
  for (let i = 0; i < 900; i++) {
    const state = await page.evaluate(async () => (await (await fetch('/api/status')).json()).capture.state);
    if (state === 'ended') break;
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#entries .entry');

  // Forget the first entry: it leaves the list and the timeline.
  const before = await page.$$eval('#entries .entry', (es) => es.length);
  const id = await page.$eval('#entries .entry', (e) => e.dataset.id);
  await page.click('#entries .entry .forget');
  await page.waitForFunction((n) => document.querySelectorAll('#entries .entry').length === n - 1, {}, before);
  assert.equal(await page.$('#entries .entry[data-id="' + id + '"]'), null);
  assert.equal(await page.$('#timeline .visit[data-id="' + id + '"]'), null);
  step('forgot entry ' + id + '; ' + (before - 1) + ' entries left');

  assert.deepEqual(problems, []);
  console.log('page test: passed');
} finally {
  await browser.close();
}
