// The station's page: renders the station's state as the server keeps it (the `state` events of
// /api/events), live. Every text from the station goes in through textContent: a programmer's
// serial number is shown as text, never read as HTML. Ids are shown as `zelupdate-cli list`
// prints them: what a screen would not show or would act on (controls, line breaks, the
// bidirectional controls) and the backslash itself as \xNN, byte by byte, so no two ids look alike.
'use strict';
(() => {
  const byId = (id) => document.getElementById(id);
  const staleAfterMs = 30000; // the server sends the state at least every 10 s
  let source = null;
  let retryMs = 1000;
  let staleTimer = null;
  let reconnectTimer = null;

  const notShown = /[\u0000-\u001f\u007f-\u009f\\\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;
  const utf8 = new TextEncoder();
  function printable(text) {
    return String(text).replace(notShown, (character) =>
      [...utf8.encode(character)].map((byte) => '\\x' + byte.toString(16).toUpperCase().padStart(2, '0')).join(''));
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = String(text);
    return made;
  }

  function timeLeft(ms) {
    const seconds = Math.max(0, Math.ceil(ms / 1000));
    return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0') + ' left';
  }

  function tileOf(tile) {
    const working = ['reading', 'sending', 'verifying'].includes(tile.state);
    const section = element('section', 'tile tone-' + tile.tone + (tile.bay !== null ? ' bay' : ''));
    section.dataset.state = tile.state;
    // Where two tiles show the same id (two programmers with one serial number), their ports tell
    // them apart.
    const port = tile.portPath || tile.node;
    section.appendChild(element('div', 'name', printable(tile.bay !== null ? tile.bay : tile.id)));
    if (tile.bay !== null) {
      const id = tile.id !== null ? printable(tile.id) + (tile.sharedId && port ? ' at ' + printable(port) : '') : 'no programmer';
      section.appendChild(element('div', 'id', id));
    } else if (port) section.appendChild(element('div', 'id', printable(port)));
    const state = working && tile.percent !== null ? tile.text + ' ' + tile.percent + '%' : tile.text;
    section.appendChild(element('div', 'state', state));
    if (tile.action) section.appendChild(element('div', 'action', tile.action));
    if (working || tile.state === 'updated') {
      const bar = element('progress');
      bar.max = 100;
      bar.value = tile.percent !== null ? tile.percent : 0;
      section.appendChild(bar);
    }
    if (working) section.appendChild(element('div', 'left', tile.remainingMs !== null ? timeLeft(tile.remainingMs) : ' '));
    if (tile.detail && !working) section.appendChild(element('div', 'detail', tile.detail));
    return section;
  }

  function banner(text, notice) {
    const shown = byId('banner');
    shown.textContent = text || '';
    shown.hidden = !text;
    shown.classList.toggle('notice', Boolean(notice));
  }

  let online = false;
  let stationBanner = null;
  function showBanner() {
    if (!online) banner('Station not reachable - reconnecting', false);
    else if (stationBanner) banner(stationBanner, true);
    else banner(null);
    document.body.classList.toggle('offline', !online);
  }

  function render(state) {
    const station = state.station;
    byId('station-name').textContent = station.name ? printable(station.name) : 'Station';
    document.title = (station.name ? printable(station.name) + ' - ' : '') + 'Station';
    const mode = station.update === null ? '' : station.update ? 'Updating' : 'Reading only';
    byId('station-mode').textContent = [mode, station.software ? 'software ' + station.software : ''].filter(Boolean).join(' · ');
    byId('count-updated').textContent = state.counts.updated;
    byId('count-up-to-date').textContent = state.counts.upToDate;
    byId('count-needs-update').textContent = state.counts.needsUpdate;
    byId('cell-needs-update').hidden = state.counts.needsUpdate === 0 && station.update !== false;
    byId('count-failed').textContent = state.counts.failed;
    byId('rate').textContent = state.ratePerHour === null ? '\u2013' : String(Math.round(state.ratePerHour));
    byId('tiles').replaceChildren(...state.tiles.map(tileOf));
    byId('empty').hidden = state.tiles.length > 0;
    if (station.state === 'stopping')
      stationBanner = 'Station stopping - finishing the runs in progress' +
        (station.stoppingRunning ? ' (' + station.stoppingRunning + ')' : '');
    else if (station.state === 'ended') stationBanner = 'Station stopped';
    else stationBanner = null;
  }

  function watchStale() {
    clearTimeout(staleTimer);
    staleTimer = setTimeout(lost, staleAfterMs);
  }

  function lost() {
    online = false;
    showBanner();
    if (source) source.close();
    source = null;
    clearTimeout(staleTimer);
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 10000);
  }

  function connect() {
    source = new EventSource('/api/events');
    source.addEventListener('state', (message) => {
      let state;
      try {
        state = JSON.parse(message.data);
      } catch (error) {
        return;
      }
      online = true;
      retryMs = 1000;
      render(state);
      showBanner();
      watchStale();
    });
    source.onerror = lost;
    watchStale();
  }

  connect();
})();
