'use strict';
// Follows the host: the world's state every two seconds; the list, the
// graph and the selected entity again whenever the world changed. Every
// name reaches the document as text (textContent, setAttribute), never as
// markup.
const every = 2000;
const shownName = 28;  // as the host sizes the boxes
const svgNs = 'http://www.w3.org/2000/svg';
let version = -1;
let selected = fromHash();
let listAsked = 0;     // the latest list request, so that late answers are dropped
let view = null;       // the graph's viewBox: {x, y, w, h}
let drawnKey = '';     // what the current drawing shows: mode and focus

function fromHash() {
  const raw = location.hash.slice(1);
  try { return decodeURIComponent(raw); } catch (e) { return raw; }
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function svg(tag, attrs) {
  const e = document.createElementNS(svgNs, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  return e;
}

// The first `n` characters (code points) of `s`, with an ellipsis when cut.
function cut(s, n) {
  const cs = Array.from(s);
  return cs.length <= n ? s : cs.slice(0, n - 1).join('') + '…';
}

// "05:12:03 UTC" from an RFC 3339 time in UTC.
function clock(at) { return at ? at.substring(11, 19) + ' UTC' : 'never'; }

function shortKind(kind) { return kind.substring(kind.lastIndexOf('/') + 1); }

async function text(r) { return (await r.text()).trim(); }

// The module cards, and above the page what is wrong in plain words.
function showModules(modules) {
  const box = document.getElementById('modules');
  const trouble = document.getElementById('trouble');
  box.replaceChildren();
  trouble.replaceChildren();
  for (const m of modules) {
    let state = 'healthy', detail;
    if (m.down) { state = 'down'; detail = 'down'; }
    else if (m.trouble) { state = 'troubled'; detail = m.answered && !m.connected ? 'not connected' : 'troubled'; }
    else { detail = 'connected' + (m.note ? ' (' + m.note + ')' : ''); }
    const card = el('div', 'module ' + state);
    card.id = 'module-' + m.name;
    card.append(el('b', '', m.name + ' (' + m.kind + ')'), ' ',
                el('span', 'detail', detail + '; ' + m.entities + ' entities, ' + m.edges + ' edges, ' +
                                     m.received + ' change sets, last ' + clock(m.last)));
    if (m.restarts.length > 0) {
      const list = el('ol', 'restarts');
      for (const r of m.restarts.slice(-5)) {
        const item = el('li', 'restart', clock(r.at) + ': ' + r.reason + ' → ' + r.outcome);
        list.append(item);
      }
      card.append(list);
    }
    box.append(card);
    if (m.trouble) {
      const p = el('p', 'trouble-' + state, m.name + ': ' + m.trouble + '.');
      if (m.stale) p.append(' What the page shows of it is as of ' + clock(m.lastGood) + ', its last good poll.');
      trouble.append(p);
    }
  }
  trouble.hidden = trouble.childElementCount === 0;
}

function showEvents(events) {
  const body = document.querySelector('#events tbody');
  body.replaceChildren();
  if (events.length === 0) {
    const row = el('tr'); row.append(el('td', 'quiet', 'no events yet')); body.append(row);
  }
  for (const e of events) {
    const row = el('tr', 'event sev-' + e.severity);
    row.dataset.kind = e.kind;
    row.dataset.entity = e.entity;
    row.append(el('td', 'when', clock(e.at)), el('td', 'kind', e.kind), el('td', 'message', e.message));
    row.title = e.severity + ' ' + e.entity;
    body.append(row);
  }
}

// The list: what matches the search and filters, the unhealthy first.
async function loadList() {
  const asked = ++listAsked;
  const q = new URLSearchParams({
    q: document.getElementById('search').value,
    status: document.getElementById('status').value,
    kind: document.getElementById('kind').value,
    limit: '200',
  });
  const r = await fetch('/api/entities?' + q);
  if (asked !== listAsked) return;
  const counts = document.getElementById('counts');
  const list = document.getElementById('results');
  if (!r.ok) { counts.textContent = await text(r); list.replaceChildren(); return; }
  const a = await r.json();
  if (asked !== listAsked) return;
  const bad = Object.entries(a.byStatus).filter(([s]) => s !== 'ok').reduce((n, [, c]) => n + c, 0);
  counts.textContent = a.matched + ' of ' + a.total + ' entities' + (bad ? ', ' + bad + ' not ok' : '') +
                       (a.items.length < a.matched ? '; the first ' + a.items.length + ' listed' : '');
  list.replaceChildren();
  for (const it of a.items) {
    const li = el('li', 'result' + (it.stale ? ' stale' : '') + (it.ref === selected ? ' selected' : ''));
    li.dataset.ref = it.ref;
    li.title = it.name + '\n' + it.kind + ': ' + it.status + (it.reason ? ' (' + it.reason + ')' : '') +
               (it.stale ? '\nstale' : '');
    li.append(el('i', 'dot status_' + it.status), el('span', 'name', it.name), el('span', 'kind', shortKind(it.kind)));
    li.addEventListener('click', () => select(it.ref));
    list.append(li);
  }
}

// The graph: the host picks and lays it out, the page draws it.
async function loadGraph() {
  const r = await fetch('/api/graph' + (selected ? '?focus=' + encodeURIComponent(selected) : ''));
  const box = document.getElementById('graph');
  if (!r.ok) { box.replaceChildren(el('p', 'problem', await text(r))); return; }
  draw(await r.json());
}

function draw(scene) {
  const box = document.getElementById('graph');
  const title = document.getElementById('graph-title');
  const note = document.getElementById('graph-note');
  if (scene.mode === 'neighbourhood') title.textContent = 'around ' + cut(scene.nodes[0].name, 60);
  else if (scene.mode === 'overview') title.textContent = 'overview: clusters, brokers and what is not ok';
  else title.textContent = 'the whole world';
  const hidden = scene.hidden.map((h) => h.count + ' ' + shortKind(h.kind) + (h.count === 1 ? '' : 's') +
                                         (h.unhealthy ? ' (' + h.unhealthy + ' not ok)' : ''));
  note.textContent = hidden.length ? 'Not drawn: ' + hidden.join(', ') + '. Find one in the list to see its neighbourhood.' : '';
  if (scene.nodes.length === 0) { box.replaceChildren(el('p', 'quiet', 'no world yet')); return; }

  const key = scene.mode + ' ' + scene.focus;
  if (key !== drawnKey || !view) {
    // A small drawing is not blown up beyond 1.4 times its size.
    const w = Math.round(Math.max(scene.width, (box.clientWidth || 800) / 1.4));
    const h = Math.round(Math.max(scene.height, (box.clientHeight || 500) / 1.4));
    view = {x: Math.round((scene.width - w) / 2), y: Math.round((scene.height - h) / 2), w: w, h: h};
  }
  drawnKey = key;
  const root = svg('svg', {viewBox: [view.x, view.y, view.w, view.h].join(' '), 'data-mode': scene.mode});
  const edges = svg('g', {class: 'edges'});
  const labels = [];
  for (const e of scene.edges) {
    const g = svg('g', {id: e.id, class: 'edge link rel_' + e.rel});
    const t = svg('title', {}); t.textContent = e.id;
    const p = svg('path', {d: e.path});
    g.append(t, p);
    edges.append(g);
    if (e.label) labels.push([g, p, e.label]);
  }
  const nodes = svg('g', {class: 'nodes'});
  for (const n of scene.nodes) nodes.append(node(n));
  root.append(edges, nodes);
  box.replaceChildren(root);
  // Edge labels halfway along their line, once the lines can be measured.
  for (const [g, p, label] of labels) {
    const len = p.getTotalLength();
    const at = p.getPointAtLength(len / 2);
    const lines = label.split('\n');
    const t = svg('text', {x: at.x + 4, y: at.y - 4 * (lines.length - 1)});
    lines.forEach((line, i) => {
      const s = svg('tspan', {x: at.x + 4, dy: i ? 11 : 0});
      s.textContent = line;
      t.append(s);
    });
    g.append(t);
  }
  markSelected();
}

function node(n) {
  const cls = ['node', 'entity', 'status_' + n.status, 'kind_' + n.kind.replace(/[\/-]/g, '_')];
  if (n.stale) cls.push('stale');
  if (n.focus) cls.push('focus');
  if (n.missing) cls.push('missing');
  const g = svg('g', {id: n.ref, class: cls.join(' ')});
  g.dataset.ref = n.ref;
  const title = svg('title', {});
  title.textContent = n.name + '\n' + n.kind + ': ' + n.status + (n.reason ? ' (' + n.reason + ')' : '') +
                      (n.stale ? '\nstale: as of ' + clock(n.asOf) : '');
  const x = n.x - n.w / 2, y = n.y - n.h / 2;
  g.append(title, svg('rect', {x: x, y: y, width: n.w, height: n.h, rx: 6}));
  const fit = Math.max(8, Math.floor((n.w - 14) / 6.0));
  let kindLine = shortKind(n.kind) + (n.reason ? ': ' + n.reason : '');
  if (n.kind === 'kafka/cluster') kindLine = 'cluster of ' + n.ref.substring(0, n.ref.indexOf('/')) + (n.reason ? ': ' + n.reason : '');
  const lines = [['name', cut(n.name, shownName)], ['sub', cut(kindLine, fit)]];
  if (n.stale) lines.push(['asof', cut('as of ' + clock(n.asOf), fit)]);
  else if (n.detail) lines.push(['sub', cut(n.detail, fit)]);
  lines.forEach(([c, s], i) => {
    const t = svg('text', {class: c, x: x + 7, y: y + 16 + i * 15});
    t.textContent = s;
    g.append(t);
  });
  g.addEventListener('click', () => { if (!dragged) select(n.ref); });
  return g;
}

function markSelected() {
  for (const g of document.querySelectorAll('#graph g.node')) g.classList.toggle('selected', g.id === selected);
  for (const li of document.querySelectorAll('#results li')) li.classList.toggle('selected', li.dataset.ref === selected);
}

// Zoom and pan: the drawing's viewBox follows the wheel, the buttons and
// dragging.
let dragged = false;
function setView() {
  const root = document.querySelector('#graph svg');
  if (root && view) root.setAttribute('viewBox', [view.x, view.y, view.w, view.h].join(' '));
}
function zoom(factor, cx, cy) {
  if (!view) return;
  if (cx === undefined) { cx = view.x + view.w / 2; cy = view.y + view.h / 2; }
  view = {x: cx - (cx - view.x) * factor, y: cy - (cy - view.y) * factor, w: view.w * factor, h: view.h * factor};
  setView();
}
function toDrawing(ev) {
  const root = document.querySelector('#graph svg');
  const m = root.getScreenCTM().inverse();
  const p = new DOMPoint(ev.clientX, ev.clientY).matrixTransform(m);
  return [p.x, p.y];
}
function setUpZoom() {
  const box = document.getElementById('graph');
  box.addEventListener('wheel', (ev) => {
    if (!view || !box.querySelector('svg')) return;
    ev.preventDefault();
    const [cx, cy] = toDrawing(ev);
    zoom(ev.deltaY > 0 ? 1.15 : 1 / 1.15, cx, cy);
  }, {passive: false});
  let from = null;
  box.addEventListener('mousedown', (ev) => { from = ev.button === 0 && view ? [ev.clientX, ev.clientY, view.x, view.y] : null; dragged = false; });
  window.addEventListener('mousemove', (ev) => {
    if (!from) return;
    const root = box.querySelector('svg');
    if (!root) return;
    const dx = ev.clientX - from[0], dy = ev.clientY - from[1];
    if (Math.abs(dx) + Math.abs(dy) > 4) dragged = true;
    if (!dragged) return;
    const scale = view.w / root.clientWidth;
    view.x = from[2] - dx * Math.max(scale, view.h / root.clientHeight);
    view.y = from[3] - dy * Math.max(scale, view.h / root.clientHeight);
    setView();
  });
  window.addEventListener('mouseup', () => { from = null; setTimeout(() => { dragged = false; }, 0); });
  document.getElementById('zoom-in').addEventListener('click', () => zoom(1 / 1.3));
  document.getElementById('zoom-out').addEventListener('click', () => zoom(1.3));
  document.getElementById('zoom-fit').addEventListener('click', () => { view = null; drawnKey = ''; loadGraph(); });
  document.getElementById('show-all').addEventListener('click', () => select(''));
}

async function loadEntity() {
  const box = document.getElementById('entity');
  if (!selected) {
    box.replaceChildren(el('h2', '', 'Entity'), el('p', 'quiet', 'Find an entity or select one in the graph.'));
    return;
  }
  const asked = selected;
  const r = await fetch('/api/entity?ref=' + encodeURIComponent(selected));
  if (asked !== selected) return;
  if (!r.ok) {
    box.replaceChildren(el('h2', '', 'Entity'), el('p', 'problem', await text(r)));
    return;
  }
  const e = await r.json();
  const head = el('h2', 'entity-name', e.name);
  head.title = e.name;
  const status = el('p', '');
  status.append(el('span', 'status-' + e.status, e.status + (e.reason ? ': ' + e.reason : '')));
  const attrs = el('table', 'attrs');
  attrs.append(row2('kind', e.kind), row2('ref', e.ref), row2('seen', clock(e.seen)));
  for (const a of e.attrs) attrs.append(row2(a.key, a.value));
  const edges = el('table', 'edges');
  for (const x of e.edges) {
    const peer = x.from === e.ref ? x.to : x.from;
    const link = el('a', 'peer', (x.from === e.ref ? '→ ' : '← ') + cut(x.peer, 40));
    link.href = '#' + encodeURIComponent(peer);
    link.title = x.peer;
    link.addEventListener('click', (ev) => { ev.preventDefault(); select(peer); });
    const tr = el('tr');
    const th = el('th');
    th.append(link);
    tr.append(th, el('td', '', x.label));
    edges.append(tr);
  }
  const charts = el('div', 'charts');
  charts.append(el('p', 'quiet', 'series…'));
  box.replaceChildren(head, status, attrs, el('h2', '', 'Edges'), edges, el('h2', '', 'Series'), charts);
  const s = await fetch('/api/series?ref=' + encodeURIComponent(asked));
  if (asked !== selected) return;
  if (!s.ok) { charts.replaceChildren(el('p', 'problem', await text(s))); return; }
  const answer = await s.json();
  charts.replaceChildren();
  if (answer.charts.length === 0) charts.append(el('p', 'quiet', 'no series for this entity'));
  else charts.append(el('p', 'quiet', 'from ' + clock(answer.from) + ' to ' + clock(answer.to)));
  for (const c of answer.charts) {
    const d = el('div', 'chart-box');
    // The host's own drawing of numbers and metric names.
    d.innerHTML = c.svg;
    charts.append(d);
  }
}

function row2(key, value) {
  const r = el('tr');
  r.append(el('th', '', key), el('td', '', value));
  return r;
}

function select(ref) {
  selected = ref;
  history.replaceState(null, '', ref ? '#' + encodeURIComponent(ref) : location.pathname);
  markSelected();
  loadGraph();
  loadEntity();
}

async function refresh() {
  try {
    const r = await fetch('/api/world');
    if (!r.ok) throw new Error(await text(r));
    const w = await r.json();
    showModules(w.modules);
    showEvents(w.events);
    if (w.version !== version) {
      version = w.version;
      await Promise.all([loadList(), loadGraph(), loadEntity()]);
    }
    document.getElementById('updated').textContent = 'updated ' + new Date().toISOString().substring(11, 19) + ' UTC';
    document.body.dataset.state = 'ready';
  } catch (err) {
    document.getElementById('updated').textContent = 'the host does not answer (' + err.message + ')';
    document.body.dataset.state = 'lost';
  }
}

let typing = 0;
document.getElementById('search').addEventListener('input', () => {
  clearTimeout(typing);
  typing = setTimeout(loadList, 150);
});
document.getElementById('status').addEventListener('change', loadList);
document.getElementById('kind').addEventListener('change', loadList);
window.addEventListener('hashchange', () => { const h = fromHash(); if (h !== selected) select(h); });
setUpZoom();
refresh();
setInterval(refresh, every);
