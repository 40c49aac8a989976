/*
 * Holds the browser side of the live view as three string constants that depend on each other by
 * name. The markup supplies empty containers with fixed ids, the script finds them by those ids
 * and fills them from the host's /api answers, and the style sheet colours the classes that the
 * script builds from states, statuses and severities. Renaming an id or class in one constant
 * therefore means changing the others. Each raw string has its own delimiter, and its text must
 * not contain the closing sequence, such as a parenthesis followed by html and a quote.
 */
#include "host/web/page_assets.h"

namespace web {

// The containers start with placeholder text that stays until the script replaces it; the Entity
// section keeps its hint for as long as nothing is selected. The script tag comes last in the body
// because the script starts at once and looks up elements above it. The events table has its tbody
// written out, since the script fills "#events tbody" and not the table itself. data-state on the
// body begins as "loading"; the script turns it to "ready" after a complete refresh and to "lost"
// when one throws, so it tells an observer when the page is filled.
const char kIndexHtml[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>teldrix-host</title>
<link rel="stylesheet" href="/page.css">
</head>
<body data-state="loading">
<header>
  <h1>teldrix-host</h1>
  <span id="updated">waiting for the host</span>
  <div id="modules"></div>
</header>
<main>
  <section id="graph-box">
    <div id="graph"><p class="quiet">no world yet</p></div>
  </section>
  <aside>
    <section id="entity">
      <h2>Entity</h2>
      <p class="quiet">Select an entity in the graph.</p>
    </section>
    <section id="events-box">
      <h2>Latest events</h2>
      <table id="events"><tbody></tbody></table>
    </section>
  </aside>
</main>
<script src="/page.js"></script>
</body>
</html>
)html";

// Several selectors match names put together at run time, so searching the script for the full
// name finds nothing: "module " plus healthy, troubled or down, "status-" plus the entity's
// status, and "sev-" plus the event's severity. An entity with status crit, for example, gets
// status-crit and turns red. A status or severity without a rule here still shows, only in the
// inherited colour. The .module.down kind of rule overrides the plain .module border because it
// names two classes. The selected node is marked by restyling the path and polygon shapes inside
// its group in the SVG.
const char kPageCss[] = R"css(
body { font-family: sans-serif; font-size: 13px; margin: 0; color: #222; background: #fff; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 12px; padding: 8px 14px;
         border-bottom: 1px solid #ddd; background: #f7f7f7; }
h1 { font-size: 17px; margin: 0; }
h2 { font-size: 14px; margin: 4px 0 6px; }
#updated { color: #777; }
#modules { display: flex; gap: 8px; flex-wrap: wrap; }
.module { border: 1px solid #bbb; border-radius: 6px; padding: 3px 8px; background: #fff; }
.module.healthy { border-color: #2e7d32; }
.module.troubled { border-color: #b26a00; background: #fff6e0; }
.module.down { border-color: #c62828; background: #ffe5e5; }
.module .detail { color: #555; }
main { display: flex; gap: 10px; padding: 10px; align-items: flex-start; }
#graph-box { flex: 3; min-width: 0; overflow: auto; border: 1px solid #e3e3e3; border-radius: 6px; }
#graph svg { max-width: 100%; height: auto; }
#graph g.node { cursor: pointer; }
#graph g.node.selected path, #graph g.node.selected polygon { stroke: #1565c0; stroke-width: 3px; }
aside { flex: 2; min-width: 340px; display: flex; flex-direction: column; gap: 10px; }
aside section { border: 1px solid #e3e3e3; border-radius: 6px; padding: 6px 10px; }
table { border-collapse: collapse; width: 100%; }
td, th { text-align: left; padding: 2px 6px 2px 0; vertical-align: top; }
th { color: #555; font-weight: normal; }
.quiet { color: #777; }
.problem { color: #c62828; }
.status-ok { color: #2e7d32; } .status-warn { color: #b26a00; } .status-crit { color: #c62828; }
.status-down { color: #212121; font-weight: bold; } .status-unknown { color: #777; }
#events td.when { white-space: nowrap; color: #555; }
#events tr.sev-warn td.kind { color: #b26a00; } #events tr.sev-error td.kind,
#events tr.sev-critical td.kind { color: #c62828; }
#events td.kind { white-space: nowrap; font-weight: bold; }
.charts { display: flex; flex-direction: column; gap: 4px; margin-top: 6px; }
)css";

// Modules and events are redrawn on each poll, but the graph and entity only when the version
// differs; starting at -1 makes the first answer count as a change. A new drawing replaces the old
// nodes, so click listeners and the selected mark must be put on again after it is inserted. In
// showModules the order of tests matters: down wins over unanswered, which wins over disconnected.
// el() sets textContent, so names stay text. loadEntity shows attributes and edges before it asks
// for the series, so they need not wait for the charts. select() uses replaceState, which adds no
// history entry.
const char kPageJs[] = R"js(
'use strict';
// Follows the host: the world's state every two seconds, the graph and the
// selected entity again whenever the world changed.
const every = 2000;
let version = -1;
let selected = decodeURIComponent(location.hash.slice(1)) || '';

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function clock(at) { return at ? at.substring(11, 19) : '--:--:--'; }

function showModules(modules) {
  const box = document.getElementById('modules');
  box.replaceChildren();
  for (const m of modules) {
    let state = 'healthy', detail;
    if (m.down) { state = 'down'; detail = 'down: ' + m.problem; }
    else if (!m.answered) { state = 'troubled'; detail = m.problem || 'no health yet'; }
    else if (!m.connected || m.error) { state = 'troubled'; detail = 'disconnected' + (m.error ? ': ' + m.error : ''); }
    else { detail = 'connected' + (m.note ? ' (' + m.note + ')' : ''); }
    const card = el('div', 'module ' + state);
    card.id = 'module-' + m.name;
    card.append(el('b', '', m.name + ' (' + m.kind + ')'), ' ',
                el('span', 'detail', detail + '; ' + m.entities + ' entities, ' + m.edges + ' edges, ' +
                                     m.received + ' change sets, last ' + clock(m.last)));
    box.append(card);
  }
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

function markSelected() {
  for (const g of document.querySelectorAll('#graph g.node')) {
    g.classList.toggle('selected', g.id === selected);
  }
}

async function loadGraph() {
  const r = await fetch('/api/graph.svg');
  const box = document.getElementById('graph');
  if (!r.ok) { box.replaceChildren(el('p', 'problem', await r.text())); return; }
  box.innerHTML = await r.text();
  for (const g of box.querySelectorAll('g.node')) {
    g.addEventListener('click', () => select(g.id));
  }
  markSelected();
}

async function loadEntity() {
  const box = document.getElementById('entity');
  if (!selected) return;
  const r = await fetch('/api/entity?ref=' + encodeURIComponent(selected));
  if (!r.ok) {
    box.replaceChildren(el('h2', '', 'Entity'), el('p', 'problem', await r.text()));
    return;
  }
  const e = await r.json();
  const head = el('h2', '', e.name + ' ');
  head.append(el('span', 'status-' + e.status, e.status + (e.reason ? ': ' + e.reason : '')));
  const attrs = el('table', 'attrs');
  attrs.append(row2('kind', e.kind), row2('ref', e.ref));
  for (const a of e.attrs) attrs.append(row2(a.key, a.value));
  const edges = el('table', 'edges');
  for (const x of e.edges) {
    const peer = x.from === e.ref ? x.to : x.from;
    const link = el('a', 'peer', (x.from === e.ref ? '→ ' : '← ') + x.peer);
    link.href = '#' + encodeURIComponent(peer);
    link.title = peer;
    link.addEventListener('click', (ev) => { ev.preventDefault(); select(peer); });
    const r = el('tr');
    const th = el('th');
    th.append(link);
    r.append(th, el('td', '', x.label));
    edges.append(r);
  }
  const charts = el('div', 'charts');
  charts.append(el('p', 'quiet', 'series of the last hour…'));
  box.replaceChildren(head, attrs, el('h2', '', 'Edges'), edges, el('h2', '', 'Series'), charts);
  const s = await fetch('/api/series?ref=' + encodeURIComponent(selected));
  if (!s.ok) { charts.replaceChildren(el('p', 'problem', await s.text())); return; }
  const answer = await s.json();
  charts.replaceChildren();
  if (answer.charts.length === 0) charts.append(el('p', 'quiet', 'no series for this entity'));
  for (const c of answer.charts) {
    const d = el('div', 'chart-box');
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
  history.replaceState(null, '', '#' + encodeURIComponent(ref));
  markSelected();
  loadEntity();
}

async function refresh() {
  try {
    const r = await fetch('/api/world');
    const w = await r.json();
    showModules(w.modules);
    showEvents(w.events);
    if (w.version !== version) {
      version = w.version;
      await loadGraph();
      await loadEntity();
    }
    document.getElementById('updated').textContent = 'updated ' + new Date().toLocaleTimeString();
    document.body.dataset.state = 'ready';
  } catch (err) {
    document.getElementById('updated').textContent = 'the host does not answer (' + err + ')';
    document.body.dataset.state = 'lost';
  }
}

refresh();
setInterval(refresh, every);
)js";

}  // namespace web
