// The journal's page: plain DOM, text always set as text (never as HTML).
'use strict';

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const DAY_MS = 86400000;
const IDLE_GAP_MS = 5 * 60000;
const state = { day: null, entries: [], apps: [], settings: null };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
function svg(tag, attrs) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  return e;
}
async function api(path, body) {
  const init = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const res = await fetch(path, init);
  let data = {};
  try { data = await res.json(); } catch (e) { data = { error: 'the journal gave no answer' }; }
  if (!res.ok) throw new Error(data.error || ('HTTP ' + res.status));
  return data;
}
const pad = (n) => String(n).padStart(2, '0');
function dayString(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
function dayStart(s) { const [y, m, d] = s.split('-').map(Number); return new Date(y, m - 1, d).getTime(); }
function clock(ms) { const d = new Date(ms); return pad(d.getHours()) + ':' + pad(d.getMinutes()); }
function duration(s) {
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.round(s / 60) + ' min';
  return (s / 3600).toFixed(1) + ' h';
}
function appColour(app) {
  let h = 0;
  for (const c of app) h = (h * 31 + c.codePointAt(0)) % 360;
  return 'hsl(' + h + ', 55%, 55%)';
}

// Text with \u0002 … \u0003 around matched words, as text nodes and <mark>s.
function highlighted(text) {
  const f = document.createDocumentFragment();
  const parts = String(text).split(/([\u0002\u0003])/);
  let inMark = false;
  for (const p of parts) {
    if (p === '\u0002') { inMark = true; continue; }
    if (p === '\u0003') { inMark = false; continue; }
    if (!p) continue;
    if (inMark) f.appendChild(el('mark', '', p)); else f.appendChild(document.createTextNode(p));
  }
  return f;
}

function itemCards(items) {
  const box = el('div', 'cards');
  for (const it of items || []) {
    const c = el('div', 'card ' + it.kind);
    if (it.kind === 'email') {
      c.appendChild(el('div', 'subject', it.subject || '(no subject)'));
      c.appendChild(el('div', 'meta', [it.from, it.at].filter(Boolean).join(' · ')));
    } else if (it.kind === 'message') {
      c.appendChild(el('div', 'meta', [it.from, it.subject, it.at].filter(Boolean).join(' · ')));
    } else {
      c.appendChild(el('div', 'subject', it.subject || 'Note'));
      if (it.from) c.appendChild(el('div', 'meta', it.from));
    }
    if (it.snippet) c.appendChild(el('div', 'snippet', it.snippet));
    box.appendChild(c);
  }
  return box;
}

function entryCard(e) {
  const li = el('li', 'entry');
  li.dataset.id = e.id;
  const actions = el('span', 'actions');
  const more = el('button', 'link', 'more');
  more.addEventListener('click', () => li.classList.toggle('open'));
  const forget = el('button', 'link forget', 'forget');
  forget.addEventListener('click', async () => {
    if (!confirm('Forget this entry (' + clock(e.start_ms) + '–' + clock(e.end_ms) + ', ' + e.app + ')?')) return;
    try {
      await api('/api/forget', { from_ms: e.start_ms, to_ms: e.end_ms });
      await loadDay();
    } catch (err) { alert(err.message); }
  });
  actions.append(more, forget);
  li.appendChild(actions);
  li.appendChild(el('div', 'meta', clock(e.start_ms) + '–' + clock(e.end_ms) + ' · ' + e.app + ' · ' +
    duration(e.dwell_s) + (e.url ? ' · ' + e.url : '')));
  li.appendChild(el('div', 'title', e.title));
  if (e.excerpt) li.appendChild(el('p', 'excerpt', e.excerpt));
  if (e.items && e.items.length) li.appendChild(itemCards(e.items));
  return li;
}

function showDetail(e) {
  const d = $('detail');
  d.replaceChildren();
  d.hidden = false;
  d.appendChild(el('div', 'title', e.title));
  d.appendChild(el('div', 'meta', e.app + ' · ' + clock(e.start_ms) + '–' + clock(e.end_ms) + ' · present ' +
    duration(e.dwell_s) + ', unchanged for ' + duration(e.linger_s)));
  if (e.excerpt) d.appendChild(el('div', 'excerpt', e.excerpt));
  document.querySelectorAll('.selected').forEach((x) => x.classList.remove('selected'));
  const card = document.querySelector('.entry[data-id="' + e.id + '"]');
  if (card) { card.classList.add('selected'); }
  const bar = document.querySelector('#timeline .visit[data-id="' + e.id + '"]');
  if (bar) bar.classList.add('selected');
}

function drawTimeline(entries, from) {
  const t = $('timeline');
  t.replaceChildren();
  const apps = [...new Set(entries.map((e) => e.app))];
  const labelW = 150, rowH = 22, top = 20, width = Math.max(600, t.clientWidth || 900);
  // The hours the day's visits span, whole hours at each end.
  let lo = from + 8 * 3600000, hi = from + 18 * 3600000;
  if (entries.length) {
    lo = Math.floor((Math.min(...entries.map((e) => e.start_ms)) - from) / 3600000) * 3600000 + from;
    hi = Math.ceil((Math.max(...entries.map((e) => e.end_ms)) - from) / 3600000) * 3600000 + from;
    if (hi - lo < 3600000) hi = lo + 3600000;
  }
  const height = top + Math.max(1, apps.length) * rowH + 6;
  t.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  t.setAttribute('height', height);
  const x = (ms) => labelW + (Math.min(Math.max(ms, lo), hi) - lo) / (hi - lo) * (width - labelW - 10);
  const defs = svg('defs');
  const pat = svg('pattern', { id: 'idle-hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(45)' });
  pat.appendChild(svg('rect', { width: 6, height: 6, fill: '#f3f3f1' }));
  pat.appendChild(svg('line', { x1: 0, y1: 0, x2: 0, y2: 6, stroke: '#d8d8d4', 'stroke-width': 3 }));
  defs.appendChild(pat);
  t.appendChild(defs);
  const span = hi - lo;
  const tick = span <= 2 * 3600000 ? 900000 : span <= 8 * 3600000 ? 3600000 : 2 * 3600000;
  for (let h = lo; h <= hi; h += tick) {
    t.appendChild(svg('line', { class: 'grid', x1: x(h), x2: x(h), y1: top - 4, y2: height }));
    const label = svg('text', { x: x(h), y: 12, 'text-anchor': h === lo ? 'start' : h + tick > hi ? 'end' : 'middle' });
    label.textContent = clock(h);
    t.appendChild(label);
  }
  // Idle gaps: stretches of more than five minutes with no visit at all.
  const sorted = [...entries].sort((a, b) => a.start_ms - b.start_ms);
  let reach = sorted.length ? sorted[0].start_ms : 0;
  for (const e of sorted) {
    if (e.start_ms - reach > IDLE_GAP_MS) {
      const gap = svg('rect', { class: 'idle', x: x(reach), y: top, width: Math.max(1, x(e.start_ms) - x(reach)), height: height - top });
      const tip = svg('title');
      tip.textContent = 'Nothing kept ' + clock(reach) + '–' + clock(e.start_ms) + ' (idle or not read)';
      gap.appendChild(tip);
      t.appendChild(gap);
    }
    reach = Math.max(reach, e.end_ms);
  }
  apps.forEach((app, i) => {
    const label = svg('text', { class: 'app-label', x: 4, y: top + i * rowH + 15 });
    label.textContent = app.length > 22 ? app.slice(0, 21) + '…' : app;
    t.appendChild(label);
  });
  for (const e of entries) {
    const row = apps.indexOf(e.app);
    const bar = svg('rect', {
      class: 'visit', 'data-id': e.id, x: x(e.start_ms), y: top + row * rowH + 3,
      width: Math.max(2, x(e.end_ms) - x(e.start_ms)), height: rowH - 6, rx: 2, fill: appColour(e.app),
    });
    const tip = svg('title');
    tip.textContent = e.title + '\n' + clock(e.start_ms) + '–' + clock(e.end_ms) + ', present ' + duration(e.dwell_s) +
      (e.excerpt ? '\n' + e.excerpt.slice(0, 200) : '');
    bar.appendChild(tip);
    bar.addEventListener('click', () => showDetail(e));
    t.appendChild(bar);
  }
}

function showSummary(s) {
  const box = $('summary');
  box.replaceChildren();
  if (!s) return;
  if (!s.ok) {
    box.appendChild(el('p', 'error', s.why && s.why.startsWith('unavailable')
      ? 'No summary: no model server answered (' + s.why + ').'
      : 'No summary: ' + (s.why || 'the model gave no answer') + '.'));
    return;
  }
  box.appendChild(el('p', 'narrative', s.narrative));
  if (s.read && s.read.length) {
    box.appendChild(el('div', 'meta', 'Reading list'));
    const ul = el('ul', 'read');
    for (const r of s.read) ul.appendChild(el('li', '', r));
    box.appendChild(ul);
  }
  const names = [...(s.people || []), ...(s.orgs || [])];
  if (names.length) box.appendChild(el('p', 'meta names', 'Names: ' + names.join(', ')));
  if (s.made_ms) box.appendChild(el('p', 'meta', 'Summarised at ' + clock(s.made_ms)));
}

async function loadDay() {
  const from = dayStart(state.day), to = from + DAY_MS;
  $('day').value = state.day;
  const data = await api('/api/entries?from=' + from + '&to=' + to + '&day=' + state.day);
  state.entries = data.entries;
  drawTimeline(data.entries, from);
  $('detail').hidden = true;
  const list = $('entries');
  list.replaceChildren(...data.entries.map(entryCard));
  $('entries-heading').textContent = data.entries.length ? data.entries.length + ' entries' : 'Nothing kept on this day';
  showSummary(data.summary);
}

function setDay(s) {
  state.day = s;
  history.replaceState(null, '', '#day=' + s);
  showView('day-view');
  loadDay().catch((e) => { $('entries-heading').textContent = e.message; });
}

function showView(id) {
  for (const v of ['day-view', 'search-view', 'settings-view']) $(v).hidden = v !== id;
}

async function search(ev) {
  if (ev) ev.preventDefault();
  const q = $('q').value.trim();
  if (!q) return;
  const params = new URLSearchParams({ q });
  if ($('q-app').value) params.set('app', $('q-app').value);
  if ($('q-from').value) params.set('from', dayStart($('q-from').value));
  if ($('q-to').value) params.set('to', dayStart($('q-to').value) + DAY_MS);
  showView('search-view');
  const list = $('results');
  list.replaceChildren();
  try {
    const data = await api('/api/search?' + params);
    $('search-info').textContent = data.results.length + (data.results.length === 1 ? ' match' : ' matches') +
      ' (' + data.ms.toFixed(1) + ' ms)';
    for (const r of data.results) {
      const li = el('li', 'result');
      const open = el('button', 'link', new Date(r.start_ms).toLocaleDateString() + ' ' + clock(r.start_ms));
      open.addEventListener('click', () => setDay(dayString(new Date(r.start_ms))));
      const meta = el('div', 'meta');
      meta.append(open, document.createTextNode(' · ' + r.app + (r.url ? ' · ' + r.url : '')));
      const title = el('div', 'title');
      title.appendChild(highlighted(r.title));
      li.append(meta, title);
      for (const part of [r.items, r.excerpt]) {
        if (part && part.includes('\u0002')) {
          const p = el('p', 'excerpt');
          p.appendChild(highlighted(part));
          li.appendChild(p);
        }
      }
      list.appendChild(li);
    }
  } catch (e) { $('search-info').textContent = e.message; }
}

async function summarise() {
  const button = $('summarise');
  button.disabled = true;
  $('summary').replaceChildren(el('p', 'meta', 'Summarising…'));
  try {
    const from = dayStart(state.day);
    showSummary(await api('/api/summarise', { day: state.day, from_ms: from, to_ms: from + DAY_MS }));
  } catch (e) {
    $('summary').replaceChildren(el('p', 'error', 'No summary: ' + e.message));
  } finally { button.disabled = false; }
}

async function loadApps() {
  state.apps = await api('/api/apps');
  for (const sel of [$('q-app'), $('forget-app')]) {
    const keep = sel.id === 'q-app' ? [sel.options[0]] : [];
    sel.replaceChildren(...keep);
    for (const a of state.apps) {
      const o = el('option', '', a.app + ' (' + a.entries + ')');
      o.value = a.app;
      sel.appendChild(o);
    }
  }
}

async function loadStatus() {
  try {
    const s = await api('/api/status');
    const c = s.capture;
    const pill = $('capture-state');
    pill.className = 'pill ' + c.state;
    pill.textContent = 'capture: ' + c.state;
    let line = 'Capture ' + c.state + (c.restarts ? ', restarted ' + c.restarts + ' times' : '');
    if (c.last_exit) line += '; last ended: ' + c.last_exit + (c.last_error ? ' (' + c.last_error + ')' : '');
    $('status-line').textContent = line + '. ' + s.entries + ' entries kept.';
    const detail = [];
    if (s.hello) detail.push('accessibility: ' + s.hello.ax + ', screen: ' + s.hello.screen + ', model: ' + s.hello.model);
    if (s.check) {
      if (s.check.desktop) detail.push('desktop: ' + JSON.stringify(s.check.desktop));
      for (const h of s.check.hints || []) detail.push(h);
    }
    if (s.screencast) detail.push('screen cast: ' + (s.screencast.ok ? 'allowed' : (s.screencast.why || 'waiting for your answer')));
    if (s.stats) detail.push('stats: ' + JSON.stringify(s.stats));
    $('status-detail').textContent = detail.join('\n');
  } catch (e) { $('capture-state').textContent = e.message; }
}

async function loadSettings() {
  const s = await api('/api/settings');
  state.settings = s;
  $('never-read').value = s.never_read.join('\n');
  $('retention').value = s.retention_days;
  $('pause').textContent = s.paused ? 'Resume capture' : 'Pause capture';
  $('pause').disabled = !s.capture;
}

async function change(body, done) {
  try {
    await api('/api/settings', body);
    $('settings-message').textContent = done;
    await loadSettings();
    await loadStatus();
  } catch (e) { $('settings-message').textContent = e.message; }
}

function wire() {
  $('day').addEventListener('change', () => { if ($('day').value) setDay($('day').value); });
  $('prev-day').addEventListener('click', () => setDay(dayString(new Date(dayStart(state.day) - DAY_MS / 2))));
  $('next-day').addEventListener('click', () => setDay(dayString(new Date(dayStart(state.day) + DAY_MS * 1.5))));
  $('search-form').addEventListener('submit', search);
  $('close-search').addEventListener('click', () => showView('day-view'));
  $('summarise').addEventListener('click', summarise);
  $('show-settings').addEventListener('click', async () => {
    showView('settings-view');
    await Promise.all([loadSettings(), loadStatus(), loadApps()]);
  });
  $('close-settings').addEventListener('click', () => { showView('day-view'); loadDay(); });
  $('pause').addEventListener('click', () => change({ paused: !state.settings.paused }, state.settings.paused ? 'Capture resumed.' : 'Capture paused.'));
  $('save-never-read').addEventListener('click', () => change({
    never_read: $('never-read').value.split('\n').map((s) => s.trim()).filter(Boolean),
  }, 'Never-read list saved.'));
  $('save-retention').addEventListener('click', () => change({ retention_days: Number($('retention').value) || 0 }, 'Retention saved.'));
  $('screencast').addEventListener('click', async () => {
    try { await api('/api/screencast', {}); $('settings-message').textContent = 'Answer the desktop\'s dialog.'; } catch (e) { $('settings-message').textContent = e.message; }
    setTimeout(loadStatus, 1500);
  });
  $('check').addEventListener('click', async () => {
    $('settings-message').textContent = 'Checking…';
    try { await api('/api/check', {}); $('settings-message').textContent = 'Checked.'; } catch (e) { $('settings-message').textContent = e.message; }
    loadStatus();
  });
  $('forget-range').addEventListener('click', async () => {
    const from = new Date($('forget-from').value).getTime(), to = new Date($('forget-to').value).getTime();
    if (!(to > from)) { $('settings-message').textContent = 'Choose a start before the end.'; return; }
    if (!confirm('Forget everything from ' + $('forget-from').value + ' to ' + $('forget-to').value + '?')) return;
    try {
      const r = await api('/api/forget', { from_ms: from, to_ms: to });
      $('settings-message').textContent = r.forgotten + ' entries forgotten.';
      loadApps();
    } catch (e) { $('settings-message').textContent = e.message; }
  });
  $('forget-app-button').addEventListener('click', async () => {
    const app = $('forget-app').value;
    if (!app || !confirm('Forget every entry of ' + app + '?')) return;
    try {
      const r = await api('/api/forget', { app });
      $('settings-message').textContent = r.forgotten + ' entries forgotten.';
      loadApps();
    } catch (e) { $('settings-message').textContent = e.message; }
  });
}

document.addEventListener('DOMContentLoaded', () => {
  wire();
  const m = /day=(\d{4}-\d{2}-\d{2})/.exec(location.hash);
  setDay(m ? m[1] : dayString(new Date()));
  window.addEventListener('hashchange', () => {
    const h = /day=(\d{4}-\d{2}-\d{2})/.exec(location.hash);
    if (h && h[1] !== state.day) setDay(h[1]);
  });
  loadApps().catch(() => {});
  loadStatus();
  setInterval(loadStatus, 5000);
});
