// The station's page in a real browser: Debian's Chromium, headless, driven by puppeteer-core,
// against a station on emulated programmers and virtual time (browser_station, driven on its
// stdin). A station with bays: a tile per bay in their order, empty ones shown so, a programmer
// at a port that is no bay's shown so and never opened; progress moves, outcomes and counts are
// right, a serial number holding markup, quotes and a line break shows as text, /metrics answers
// beside the page, the page says when the station stopped and when it is gone. Then one without
// bays where two programmers share a serial number: two tiles. Screenshots for the docs are taken
// on the way (ZEL_SCREENSHOTS=DIR).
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

// The station program (a set of programmers, watch's options): each command answered by a line.
function startStation(set, options = []) {
  const child = spawn(stationPath, [set, ...options], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const early = [];
  lines.on('line', (line) => (waiting.length ? waiting.shift()(line) : early.push(line)));
  const next = () => new Promise((resolve) => (early.length ? resolve(early.shift()) : waiting.push(resolve)));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    next,
    ended,
    async ask(text) {
      child.stdin.write(text + '\n');
      return next();
    },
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

// A browser on a station's page, with what the page must never do recorded: a dialog, a load its
// own policy refused, a request that failed (the event stream aside: it breaks when the station goes).
async function openPage(station, profile) {
  const listening = await station.next();
  assert.match(listening, /^listening \d+$/);
  const url = `http://127.0.0.1:${listening.split(' ')[1]}/`;
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage();
  const faults = { dialogs: [], refused: [], failedRequests: [] };
  page.on('dialog', async (dialog) => {
    faults.dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) faults.refused.push(message.text());
  });
  page.on('requestfailed', (request) => {
    if (!request.url().endsWith('/api/events')) faults.failedRequests.push(request.url());
  });
  await page.setViewport({ width: 1920, height: 1080 });
  await page.goto(url, { waitUntil: 'load' });
  return { url, browser, page, faults };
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

const port = (n) => `usb-0000:00:14.0-1.${n}`;
const bays = ['A1', 'A2', 'A3', 'A4'];
const stationName = 'Line 3 / bench 7';

test('a station with bays in Chromium', { timeout: 180000 }, async () => {
  assert.ok(stationPath, 'ZEL_BROWSER_STATION names the station program');
  // Bays A1..A4 at the first four ports; the fifth programmer's port is no bay.
  const station = startStation('four', [...bays.flatMap((bay, n) => ['--bay', `${bay}=${port(n + 1)}`]),
    '--station-name', stationName]);
  const profile = mkdtempSync(path.join(tmpdir(), 'zel-chromium-'));
  let browser;
  try {
    const opened = await openPage(station, profile);
    browser = opened.browser;
    const { url, page, faults } = opened;

    // Every bay a tile from the start, in the bays' order, empty; the station's name on top.
    await page.waitForFunction(() => document.querySelectorAll('#tiles .tile').length === 4, { timeout: 15000 });
    assert.deepEqual((await tiles(page)).map((t) => [t.name, t.id, t.state, /tone-idle/.test(t.look)]),
      bays.map((bay) => [bay, 'no programmer', 'Empty', true]));
    assert.equal(await page.$eval('#empty', (empty) => empty.hidden), true);
    assert.equal(await page.$eval('#station-name', (name) => name.textContent), stationName);
    assert.equal(await page.title(), `${stationName} - Station`);
    assert.equal(await page.$eval('#banner', (banner) => banner.hidden), true);
    // The bay's name is what is read from across the room: larger than the id under it.
    const sizes = await page.$eval('#tiles .tile', (tile) =>
      ['.name', '.id'].map((part) => parseFloat(getComputedStyle(tile.querySelector(part)).fontSize)));
    assert.ok(sizes[0] >= 2 * sizes[1], `name ${sizes[0]}px, id ${sizes[1]}px`);

    // At a port that is no bay's: a tile of its own after the bays, and never opened.
    await station.command('plug 4');
    await station.command('until not-a-bay');
    let tile = await tileShows(page, 'QFP-0005', '^Not a bay$');
    assert.equal(tile.id, port(5));
    assert.equal(tile.action, 'Not used here - plug it into a bay');
    assert.match(tile.look, /tone-muted/);

    // The programmer whose serial number is markup, in A3: its id as text.
    await station.command('plug 2');
    await station.command('until progress "percent":30');
    tile = await tileShows(page, 'A3', '^Reading \\d+%$');
    assert.equal(tile.id, hostileShown);
    const state = await (await fetch(url + 'api/state')).json();
    assert.equal(state.tiles[2].id, hostile);  // the API keeps it as it came
    assert.ok(tile.bar >= 30 && tile.bar < 100, `bar ${tile.bar}`);
    assert.match(tile.left, /^\d+:\d\d left$/);
    const injected = await page.evaluate(() => {
      const id = document.querySelectorAll('#tiles .tile')[2].querySelector('.id');
      return { scripts: document.querySelectorAll('body script').length, elements: id.children.length, html: id.innerHTML };
    });
    assert.deepEqual(injected, { scripts: 0, elements: 0, html: '&lt;script&gt;alert(1)&lt;/script&gt;"quo\'te\\x0Aline' });

    // Progress moves: reading on, then sending.
    const before = tile.bar;
    await station.command('until progress "percent":80');
    tile = await tileShows(page, 'A3', '^Reading (8\\d|9\\d|100)%$');
    assert.ok(tile.bar > before);
    await station.command('until progress "phase":"sending"');
    tile = await tileShows(page, 'A3', '^Sending \\d+%$');
    await station.command('until result');
    tile = await tileShows(page, 'A3', '^Updated - remove$');
    assert.match(tile.look, /tone-good/);
    assert.equal(tile.bar, 100);
    assert.deepEqual(await counts(page), { updated: '1', upToDate: '0', failed: '0', rate: '\u2013' });

    // Up to date in A2, and in A4 one whose verification fails: in red, with what to do.
    await station.command('plug 1');
    await station.command('plug 3');
    await station.command('until result QFP-0002');
    await station.command('until result QFP-0004');
    tile = await tileShows(page, 'A4', '^Verification failed$');
    assert.match(tile.look, /tone-bad/);
    assert.equal(tile.action, 'Put it aside');
    tile = await tileShows(page, 'A2', '^Up to date$');
    assert.equal(tile.id, 'QFP-0002');

    // Pulled out of A2: the bay is empty again.
    await station.command('unplug 1');
    await station.command('until left QFP-0002');
    tile = await tileShows(page, 'A2', '^Empty$');
    assert.equal(tile.id, 'no programmer');

    // Ten minutes of the shift, and one more in A1 in its update: the screen the docs show.
    await station.command('wait 600');
    await station.command('plug 0');
    await station.command('until progress "phase":"sending","percent":50');
    await tileShows(page, 'A1', '^Sending 50%$');
    await page.waitForFunction(() => document.getElementById('rate').textContent !== '\u2013', { timeout: 15000 });
    const api = await (await fetch(url + 'api/state')).json();
    assert.ok(api.ratePerHour > 0);
    assert.deepEqual(await counts(page), { updated: '1', upToDate: '1', failed: '1', rate: String(Math.round(api.ratePerHour)) });
    assert.deepEqual((await tiles(page)).map((t) => [t.name, t.state]),
      [['A1', 'Sending 50%'], ['A2', 'Empty'], ['A3', 'Updated - remove'], ['A4', 'Verification failed'], ['QFP-0005', 'Not a bay']]);
    await shoot(page, 'station-page.png', 1920, 1080);
    await shoot(page, 'station-page-phone.png', 390, 844);

    // The metrics beside the page, in Prometheus's text format, from the same events.
    const metrics = await fetch(url + 'metrics');
    assert.equal(metrics.status, 200);
    assert.match(metrics.headers.get('content-type'), /^text\/plain/);
    const exposition = await metrics.text();
    assert.match(exposition, /^# TYPE zelupdate_runs_total counter$/m);
    for (const [outcome, bay] of [['updated', 'A3'], ['up-to-date', 'A2'], ['verification-failed', 'A4']])
      assert.match(exposition, new RegExp(`^zelupdate_runs_total\\{outcome="${outcome}",bay="${bay}"\\} 1$`, 'm'));

    await station.command('until result QFP-0001');
    await tileShows(page, 'A1', '^Updated - remove$');
    assert.deepEqual((await counts(page)).updated, '2');
    // The programmer at no bay's port was never sent a report; one in a bay was.
    assert.equal(await station.ask('traffic 4'), 'traffic 0');
    assert.match(await station.ask('traffic 0'), /^traffic [1-9]\d*$/);

    // The station stops, then is gone: the page says so, and keeps what it last knew.
    await station.command('quit', 'ended 143');  // SIGTERM: the station ends as on a signal
    await page.waitForFunction(() => document.getElementById('banner').textContent === 'Station stopped', { timeout: 15000 });
    station.close();
    await station.ended;
    await page.waitForFunction(() => document.getElementById('banner').textContent.startsWith('Station not reachable'),
      { timeout: 15000 });
    assert.deepEqual((await tiles(page)).map((t) => t.name), [...bays, 'QFP-0005']);
    assert.deepEqual(faults, { dialogs: [], refused: [], failedRequests: [] });
  } finally {
    if (browser) await browser.close();
    station.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});

// Without bays a tile per programmer: two that share a serial number are two tiles, the same
// name on both, told apart by their ports; pulled out, a tile goes.
test('two programmers sharing a serial number in Chromium', { timeout: 120000 }, async () => {
  assert.ok(stationPath, 'ZEL_BROWSER_STATION names the station program');
  const station = startStation('shared');
  const profile = mkdtempSync(path.join(tmpdir(), 'zel-chromium-'));
  let browser;
  try {
    const opened = await openPage(station, profile);
    browser = opened.browser;
    const { page, faults } = opened;
    await page.waitForFunction(() => !document.getElementById('empty').hidden, { timeout: 15000 });
    assert.equal((await tiles(page)).length, 0);

    // The first updated and still plugged in; the second's progress goes to its own tile.
    await station.command('plug 0');
    await station.command('until result "portPath":"usb-0000:00:14.0-1.1"');
    await station.command('plug 1');
    await station.command('until progress "node":"emulated-hid-1","phase":"sending","percent":40');
    await page.waitForFunction(
      () => [...document.querySelectorAll('#tiles .tile .state')].some((s) => /^Sending/.test(s.textContent)),
      { timeout: 15000 });
    assert.deepEqual((await tiles(page)).map((t) => [t.name, t.id, t.state.replace(/\d+%$/, 'N%')]),
      [['QFP-0009', port(1), 'Updated - remove'], ['QFP-0009', port(2), 'Sending N%']]);
    await station.command('until result "portPath":"usb-0000:00:14.0-1.2"');
    await page.waitForFunction(
      () => [...document.querySelectorAll('#tiles .tile .state')].filter((s) => s.textContent === 'Updated - remove').length === 2,
      { timeout: 15000 });
    assert.deepEqual((await tiles(page)).map((t) => [t.name, t.id, t.state]),
      [['QFP-0009', port(1), 'Updated - remove'], ['QFP-0009', port(2), 'Updated - remove']]);
    assert.deepEqual((await counts(page)).updated, '2');

    await station.command('unplug 0');
    await station.command('until left');
    await page.waitForFunction(() => document.querySelectorAll('#tiles .tile').length === 1, { timeout: 15000 });
    assert.deepEqual((await tiles(page)).map((t) => [t.name, t.id]), [['QFP-0009', port(2)]]);

    await station.command('quit', 'ended 143');
    station.close();
    await station.ended;
    assert.deepEqual(faults, { dialogs: [], refused: [], failedRequests: [] });
  } finally {
    if (browser) await browser.close();
    station.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});
