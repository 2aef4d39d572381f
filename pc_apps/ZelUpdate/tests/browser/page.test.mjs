// The station's page in a real browser: Debian's Chromium, headless, driven by puppeteer-core,
// against a station on emulated programmers and virtual time (browser_station, driven on its
// stdin). Tiles appear as programmers are plugged in, progress moves, outcomes and counts are
// right, a serial number holding markup, quotes and a line break shows as text, the page says
// when the station stopped and when it is gone. Screenshots for the docs are taken on the way
// (ZEL_SCREENSHOTS=DIR).
//   ZEL_BROWSER_STATION=build/native/pc_apps/ZelUpdate/tests/browser/browser_station node --test page.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const stationPath = process.env.ZEL_BROWSER_STATION;
const chromium = process.env.ZEL_CHROMIUM || '/usr/bin/chromium';
const screenshots = process.env.ZEL_SCREENSHOTS || '';
// Its serial number, and as the page shows it (as `zelupdate-cli list` prints it).
const hostile = '<script>alert(1)</script>"quo\'te\nline';
const hostileShown = '<script>alert(1)</script>"quo\'te\\x0Aline';

// The station program: each command answered by a line.
function startStation() {
  const child = spawn(stationPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const early = [];
  lines.on('line', (line) => (waiting.length ? waiting.shift()(line) : early.push(line)));
  const next = () => new Promise((resolve) => (early.length ? resolve(early.shift()) : waiting.push(resolve)));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    next,
    ended,
    async command(text, expected = 'ok') {
      child.stdin.write(text + '\n');
      const answer = await next();
      assert.equal(answer, expected, `station: ${text}`);
    },
    close() {
      child.stdin.end();
    },
    kill() {
      child.kill('SIGKILL');
    },
  };
}

// The tiles as the page shows them: the texts a person reads.
async function tiles(page) {
  return page.$$eval('#tiles .tile', (all) =>
    all.map((tile) => ({
      name: tile.querySelector('.name')?.textContent,
      id: tile.querySelector('.id')?.textContent ?? null,
      state: tile.querySelector('.state')?.textContent,
      action: tile.querySelector('.action')?.textContent ?? null,
      left: tile.querySelector('.left')?.textContent ?? null,
      bar: tile.querySelector('progress') ? tile.querySelector('progress').value : null,
      look: tile.className,
    })),
  );
}

async function counts(page) {
  return page.evaluate(() => ({
    updated: document.getElementById('count-updated').textContent,
    upToDate: document.getElementById('count-up-to-date').textContent,
    failed: document.getElementById('count-failed').textContent,
    rate: document.getElementById('rate').textContent,
  }));
}

// Waits until the page shows a tile named `name` whose state text passes `state`.
async function tileShows(page, name, state) {
  await page.waitForFunction(
    (name, state) =>
      [...document.querySelectorAll('#tiles .tile')].some(
        (tile) => tile.querySelector('.name').textContent === name && new RegExp(state).test(tile.querySelector('.state').textContent),
      ),
    { timeout: 15000 },
    name,
    state,
  );
  return (await tiles(page)).find((tile) => tile.name === name);
}

async function shoot(page, file, width, height) {
  if (!screenshots) return;
  mkdirSync(screenshots, { recursive: true });
  await page.setViewport({ width, height });
  await page.screenshot({ path: path.join(screenshots, file) });
  await page.setViewport({ width: 1920, height: 1080 });
}

test('the station page in Chromium', { timeout: 180000 }, async () => {
  assert.ok(stationPath, 'ZEL_BROWSER_STATION names the station program');
  const station = startStation();
  const profile = mkdtempSync(path.join(tmpdir(), 'zel-chromium-'));
  let browser;
  try {
    const listening = await station.next();
    assert.match(listening, /^listening \d+$/);
    const url = `http://127.0.0.1:${listening.split(' ')[1]}/`;

    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const page = await browser.newPage();
    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.dismiss();
    });
    const refused = [];  // what the page's own policy blocked: nothing may be
    page.on('console', (message) => {
      if (/Content Security Policy|Refused to/.test(message.text())) refused.push(message.text());
    });
    const failedRequests = [];
    page.on('requestfailed', (request) => failedRequests.push(request.url()));
    await page.setViewport({ width: 1920, height: 1080 });
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('empty').hidden, { timeout: 15000 });
    assert.equal((await tiles(page)).length, 0);
    assert.equal(await page.$eval('#banner', (banner) => banner.hidden), true);

    // The programmer whose serial number is markup: a tile named by it, as text.
    await station.command('plug 2');
    await station.command('until progress "percent":30');
    let tile = await tileShows(page, hostileShown, '^Reading \\d+%$');
    assert.equal(tile.name, hostileShown);
    assert.equal((await (await fetch(url + 'api/state')).json()).tiles[0].id, hostile);  // the API keeps it as it came
    assert.ok(tile.bar >= 30 && tile.bar < 100, `bar ${tile.bar}`);
    assert.match(tile.left, /^\d+:\d\d left$/);
    const injected = await page.evaluate(() => ({
      scripts: document.querySelectorAll('body script').length,
      elements: document.querySelector('#tiles .tile .name').children.length,
      html: document.querySelector('#tiles .tile .name').innerHTML,
    }));
    assert.deepEqual(injected, { scripts: 0, elements: 0, html: '&lt;script&gt;alert(1)&lt;/script&gt;"quo\'te\\x0Aline' });

    // Progress moves: reading on, then sending.
    const before = tile.bar;
    await station.command('until progress "percent":80');
    tile = await tileShows(page, hostileShown, '^Reading (8\\d|9\\d|100)%$');
    assert.ok(tile.bar > before);
    await station.command('until progress "phase":"sending"');
    tile = await tileShows(page, hostileShown, '^Sending \\d+%$');
    await station.command('until result');
    tile = await tileShows(page, hostileShown, '^Updated - remove$');
    assert.match(tile.look, /tone-good/);
    assert.equal(tile.bar, 100);
    assert.deepEqual(await counts(page), { updated: '1', upToDate: '0', failed: '0', rate: '\u2013' });

    // Up to date, and one whose verification fails: in red, with what to do.
    await station.command('plug 1');
    await station.command('plug 3');
    await station.command('until result QFP-0002');
    await station.command('until result QFP-0004');
    tile = await tileShows(page, 'QFP-0004', '^Verification failed$');
    assert.match(tile.look, /tone-bad/);
    assert.equal(tile.action, 'Put it aside');
    tile = await tileShows(page, 'QFP-0002', '^Up to date$');
    assert.equal(tile.id, 'usb-0000:00:14.0-1.2');

    // Ten minutes of the shift, and one more in its update: the screen the docs show.
    await station.command('wait 600');
    await station.command('plug 0');
    await station.command('until progress "phase":"sending","percent":50');
    await tileShows(page, 'QFP-0001', '^Sending 50%$');
    await page.waitForFunction(() => document.getElementById('rate').textContent !== '\u2013', { timeout: 15000 });
    const api = await (await fetch(url + 'api/state')).json();
    assert.ok(api.ratePerHour > 0);
    assert.deepEqual(await counts(page), { updated: '1', upToDate: '1', failed: '1', rate: String(Math.round(api.ratePerHour)) });
    await shoot(page, 'station-page.png', 1920, 1080);
    await shoot(page, 'station-page-phone.png', 390, 844);
    await station.command('until result QFP-0001');
    await tileShows(page, 'QFP-0001', '^Updated - remove$');
    assert.deepEqual((await counts(page)).updated, '2');

    // Pulled out: its tile goes (no bays: a tile per programmer).
    await station.command('unplug 2');
    await station.command('until left');
    await page.waitForFunction((name) => ![...document.querySelectorAll('#tiles .name')].some((n) => n.textContent === name),
      { timeout: 15000 }, hostileShown);
    assert.deepEqual((await tiles(page)).map((t) => t.name), ['QFP-0002', 'QFP-0004', 'QFP-0001']);

    // The station stops, then is gone: the page says so, and keeps what it last knew.
    await station.command('quit', 'ended 143');  // SIGTERM: the station ends as on a signal
    await page.waitForFunction(() => document.getElementById('banner').textContent === 'Station stopped', { timeout: 15000 });
    station.close();
    await station.ended;
    await page.waitForFunction(() => document.getElementById('banner').textContent.startsWith('Station not reachable'),
      { timeout: 15000 });
    assert.equal((await tiles(page)).length, 3);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(refused, []);
    assert.deepEqual(failedRequests.filter((u) => !u.endsWith('/api/events')), []);
  } finally {
    if (browser) await browser.close();
    station.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});
