// The dashboard page: one event stream carries the snapshots of the system
// and the samples of every open plot (a browser opens only a few
// connections to one host). Nothing here polls; the server pushes what
// changed, and a plot is subscribed to on the page's stream by its id.
"use strict";

const state = { snapshot: null, svg: "", control: false, plots: new Map(), stream: null,
  filter: "", view: null, viewByUser: false, graphSize: null,
  selected: null, parametersShown: "", edits: new Map() };
const WINDOWS = [10, 30, 60, 300, 600];  // a plot's windows, seconds
const DEFAULT_WINDOW = 60;
const MAX_POINTS = 30 * 600;              // kept per port: 10 min at the feed's 30 Hz
const TABLE_ROWS = 10;    // last samples tabled per plot

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") node.className = v;
    else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return node;
}

function say(text, refused = false) {
  const m = document.getElementById("message");
  m.textContent = text;
  m.className = refused ? "refused" : "";
}

const cssState = (s) => "state-" + String(s || "unknown").replace(/\s+/g, "-");
// Names in the order a person sorts them: Tavrin2 before Tavrin10.
const byName = new Intl.Collator("en", { numeric: true }).compare;
// "12 s", "3 min", "2 h" since `then`, seen from the snapshot's time.
function age(then, now) {
  if (then == null) return "never seen answering";
  const s = Math.max(0, Math.round(now - then));
  return "last answered " + (s < 120 ? s + " s" : s < 7200 ? Math.round(s / 60) + " min" : Math.round(s / 3600) + " h") + " ago";
}
const matchesFilter = (name) => !state.filter || name.toLowerCase().includes(state.filter);
const portsOf = (kind) => (state.snapshot ? state.snapshot.components : []).flatMap((c) =>
  c.ports.filter((p) => p.kind === kind).map((p) => c.name + ":" + p.name));

// --- the system ---------------------------------------------------------

function onSnapshot(snapshot) {
  state.snapshot = snapshot;
  state.control = !!snapshot.control;
  document.body.classList.toggle("control-on", state.control);
  document.getElementById("mode").textContent = state.control ? "controls on" : "read-only";
  const error = document.getElementById("system-error");
  error.hidden = !snapshot.error;
  error.textContent = snapshot.error || "";
  if (snapshot.svg !== state.svg) drawGraph(snapshot.svg);
  decorateGraph(snapshot);
  drawComponents([...snapshot.components].sort((a, b) => byName(a.name, b.name)), snapshot.at);
  drawConnections([...snapshot.connections].sort((a, b) => byName(a.from, b.from) || byName(a.to, b.to)));
  drawParameters();
  applyFilter();
  fillConnectForm();
  drawLinks(snapshot);
}

// The record button (with the controls on) and the address for Foxglove.
function drawLinks(snapshot) {
  const url = snapshot.foxglove || "";
  document.getElementById("foxglove").hidden = !url;
  document.getElementById("foxglove-url").textContent = url;
  const button = document.getElementById("record");
  const recording = snapshot.recording;
  button.hidden = !state.control;
  button.classList.toggle("recording", !!recording);
  button.textContent = recording
    ? `■ stop recording (${recording.samples} samples)` : "● record";
  button.title = recording ? "recording to " + recording.file : "record every out-port into an MCAP file";
}

function drawGraph(svgText) {
  state.svg = svgText;
  const doc = new DOMParser().parseFromString(svgText, "image/svg+xml");
  const graph = document.getElementById("graph");
  const svg = document.importNode(doc.documentElement, true);
  const box = (svg.getAttribute("viewBox") || "0 0 100 100").trim().split(/[\s,]+/).map(Number);
  state.graphSize = { w: box[2] || 100, h: box[3] || 100 };
  svg.removeAttribute("width");
  svg.removeAttribute("height");
  svg.setAttribute("preserveAspectRatio", "xMidYMid meet");
  graph.replaceChildren(svg);
  sizeGraphPanel();
  applyFilter();
  if (state.view && state.viewByUser) setView(state.view);
  else fitGraph(filteredBox());
}

// --- the graph's view: zoom, pan, fit, filter --------------------------

const MAX_FIT_SCALE = 1.5;  // a small system is not blown up past this

// The panel is as tall as the drawing needs at the window's width, from
// 160 px to three quarters of the window.
function sizeGraphPanel() {
  const graph = document.getElementById("graph");
  if (!state.graphSize) return;
  const width = graph.clientWidth || 800;
  const wanted = Math.min(width * state.graphSize.h / state.graphSize.w, state.graphSize.h * MAX_FIT_SCALE) + 16;
  graph.style.height = Math.round(Math.max(160, Math.min(innerHeight * 0.75, wanted))) + "px";
}

function setView(view) {
  state.view = view;
  const svg = document.querySelector("#graph svg");
  if (svg) svg.setAttribute("viewBox", [view.x, view.y, view.w, view.h].map((v) => v.toFixed(2)).join(" "));
}

// Shows `box` (graph units; the whole drawing without one) as large as
// the panel allows, centred.
function fitGraph(box) {
  const graph = document.getElementById("graph");
  const size = state.graphSize;
  if (!size) return;
  box = box || { x: 0, y: 0, w: size.w, h: size.h };
  const cw = graph.clientWidth || 800, ch = graph.clientHeight || 400;
  const scale = Math.min(cw / Math.max(box.w, 1), ch / Math.max(box.h, 1), MAX_FIT_SCALE);
  const w = cw / scale, h = ch / scale;
  state.viewByUser = false;
  setView({ x: box.x + box.w / 2 - w / 2, y: box.y + box.h / 2 - h / 2, w, h });
}

// Screen pixels per graph unit, as the panel shows it now.
function graphScale() {
  const graph = document.getElementById("graph");
  return state.view ? (graph.clientWidth || 800) / state.view.w : 1;
}

function zoomGraph(factor, clientX, clientY) {
  const graph = document.getElementById("graph");
  if (!state.view) return;
  const r = graph.getBoundingClientRect();
  const fx = clientX == null ? 0.5 : (clientX - r.left) / r.width;
  const fy = clientY == null ? 0.5 : (clientY - r.top) / r.height;
  const v = state.view, w = v.w / factor, h = v.h / factor;
  state.viewByUser = true;
  setView({ x: v.x + (v.w - w) * fx, y: v.y + (v.h - h) * fy, w, h });
}

// The box of the nodes whose name passes the filter, in graph units.
function filteredBox() {
  const svg = document.querySelector("#graph svg");
  if (!svg || !state.filter) return null;
  const toGraph = svg.getScreenCTM().inverse();
  let box = null;
  for (const node of svg.querySelectorAll("g.node:not(.filtered-out)")) {
    const r = node.getBoundingClientRect();
    for (const [px, py] of [[r.left, r.top], [r.right, r.bottom]]) {
      const p = new DOMPoint(px, py).matrixTransform(toGraph);
      box = box ? { x0: Math.min(box.x0, p.x), y0: Math.min(box.y0, p.y), x1: Math.max(box.x1, p.x), y1: Math.max(box.y1, p.y) }
                : { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
    }
  }
  return box && { x: box.x0 - 20, y: box.y0 - 20, w: box.x1 - box.x0 + 40, h: box.y1 - box.y0 + 40 };
}

// Greys what the filter leaves out, in the graph and in the tables.
function applyFilter() {
  const graph = document.getElementById("graph");
  const shown = new Set();
  for (const node of graph.querySelectorAll("g.node")) {
    const name = node.querySelector("title")?.textContent || "";
    const keep = matchesFilter(name);
    node.classList.toggle("filtered-out", !keep);
    if (keep) shown.add(name);
  }
  const componentOf = (address) => address.slice(0, address.lastIndexOf(":"));
  for (const c of state.snapshot ? state.snapshot.connections : []) {
    const edge = document.getElementById(c.id);
    if (edge) edge.classList.toggle("filtered-out", !shown.has(componentOf(c.from)) && !shown.has(componentOf(c.to)));
  }
  for (const row of document.querySelectorAll("#components tbody tr"))
    row.hidden = !matchesFilter(row.dataset.component);
  for (const row of document.querySelectorAll("#connections tbody tr"))
    row.hidden = !matchesFilter(row.dataset.from) && !matchesFilter(row.dataset.to);
}

function setUpGraphView() {
  const graph = document.getElementById("graph");
  document.getElementById("graph-fit").addEventListener("click", () => fitGraph(filteredBox()));
  document.getElementById("graph-zoom-in").addEventListener("click", () => zoomGraph(1.25));
  document.getElementById("graph-zoom-out").addEventListener("click", () => zoomGraph(0.8));
  document.getElementById("graph-filter").addEventListener("input", (e) => {
    state.filter = e.target.value.trim().toLowerCase();
    applyFilter();
    fitGraph(filteredBox());
  });
  graph.addEventListener("dblclick", () => fitGraph(filteredBox()));
  graph.addEventListener("wheel", (e) => {
    e.preventDefault();
    zoomGraph(Math.exp(-e.deltaY / 500), e.clientX, e.clientY);
  }, { passive: false });
  // Dragging pans; a press that does not move stays a click (on a port).
  let drag = null;
  graph.addEventListener("pointerdown", (e) => {
    if (e.button === 0 && state.view) drag = { x: e.clientX, y: e.clientY, view: { ...state.view }, moved: false };
  });
  graph.addEventListener("pointermove", (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) < 4) return;
    if (!drag.moved) graph.setPointerCapture(e.pointerId);
    drag.moved = true;
    const scale = graphScale();
    state.viewByUser = true;
    setView({ ...drag.view, x: drag.view.x - dx / scale, y: drag.view.y - dy / scale });
  });
  const end = (e) => {
    if (drag?.moved) graph.releasePointerCapture?.(e.pointerId);
    drag = null;
  };
  graph.addEventListener("pointerup", end);
  graph.addEventListener("pointercancel", end);
  addEventListener("resize", () => { sizeGraphPanel(); if (!state.viewByUser) fitGraph(filteredBox()); });
}

// Ports become links, edges carry their rate and health.
function decorateGraph(snapshot) {
  const graph = document.getElementById("graph");
  for (const node of graph.querySelectorAll("g.node")) {
    const name = node.querySelector("title")?.textContent;
    const component = snapshot.components.find((c) => c.name === name);
    if (!component) continue;
    // A component that does not answer says since when, under its box.
    let since = node.querySelector("text.since");
    if (component.status && component.status !== "answering") {
      if (!since) {
        const shape = node.querySelector("polygon, path");
        const b = shape ? shape.getBBox() : { x: 0, y: 0, width: 0, height: 0 };
        since = document.createElementNS("http://www.w3.org/2000/svg", "text");
        since.setAttribute("class", "since");
        since.setAttribute("text-anchor", "middle");
        since.setAttribute("font-size", "10");
        since.setAttribute("x", String(b.x + b.width / 2));
        since.setAttribute("y", String(b.y + b.height + 11));
        node.append(since);
      }
      since.textContent = component.status + ", " + age(component.last_answered, snapshot.at);
    } else if (since) since.remove();
    for (const text of node.querySelectorAll("text")) {
      const port = component.ports.find((p) => p.name === text.textContent);
      if (!port || text.classList.contains("port")) continue;
      text.classList.add("port");
      text.dataset.port = name + ":" + port.name;
      text.addEventListener("click", () => openPlot(name + ":" + port.name));
    }
  }
  for (const c of snapshot.connections) {
    const edge = [...graph.querySelectorAll("g.edge")].find((g) => g.id === c.id);
    if (!edge) continue;
    edge.classList.remove("live", "backing-off", "failed", "unknown", "dead", "not-answering");
    edge.classList.add(String(c.state).replace(/\s+/g, "-"));
    // An edge of a component that is dead or does not answer is marked so.
    if (c.ends) edge.classList.add(String(c.ends).replace(/\s+/g, "-"));
    let rate = edge.querySelector("text.rate");
    if (!rate) {
      const texts = edge.querySelectorAll("text");
      const last = texts[texts.length - 1];
      if (!last) continue;
      rate = document.createElementNS("http://www.w3.org/2000/svg", "text");
      rate.setAttribute("class", "rate");
      rate.setAttribute("text-anchor", "middle");
      rate.setAttribute("font-size", "10");
      rate.setAttribute("x", last.getAttribute("x"));
      rate.setAttribute("y", String(Number(last.getAttribute("y")) + 12));
      edge.append(rate);
    }
    rate.textContent = c.samples_per_s == null ? "" : formatRate(c.samples_per_s) + " samples/s";
  }
}

function formatRate(r) {
  return r >= 100 ? Math.round(r).toLocaleString("en") : r.toFixed(1);
}

function controlButton(label, request) {
  return el("button", { type: "button", class: "control", onclick: () => control(request) }, label);
}

function drawComponents(components, now) {
  const body = document.querySelector("#components tbody");
  const answering = (c) => !c.status || c.status === "answering";
  body.replaceChildren(...components.map((c) => el("tr", { "data-component": c.name,
      "data-status": c.status || "answering", class: answering(c) ? "" : cssState(c.status) },
    el("td", {}, el("a", { class: "component" + (c.name === state.selected ? " selected" : ""),
      title: "show its parameters", onclick: () => selectComponent(c.name) }, c.name)),
    el("td", { class: cssState(c.state) }, c.state,
      ...(answering(c) ? [] : [el("small", { class: "since" }, " (" + age(c.last_answered, now) + ")")])),
    el("td", {}, ...c.ports.map((p) => el("a", { class: "port", title: p.kind + " " + p.type,
      onclick: () => openPlot(c.name + ":" + p.name) }, p.name))),
    el("td", { class: "control" }, ...["activate", "deactivate", "reset"].map((a) =>
      controlButton(a, { action: a, component: c.name }))))));
}

// --- the selected component's parameters and timers ---------------------

function selectComponent(name) {
  state.selected = name;
  state.parametersShown = "";
  state.edits.clear();
  document.getElementById("parameter-message").textContent = "";
  if (state.snapshot) onSnapshot(state.snapshot);
}

function boundsText(p) {
  if (p.minimum != null || p.maximum != null)
    return "[" + (p.minimum ?? "…") + ", " + (p.maximum ?? "…") + "]";
  return (p.allowed || []).join(" | ");
}
const valueText = (v) => Array.isArray(v) ? "[" + v.join(", ") + "]" : String(v);

// Rebuilt only when what it shows changes, so that an edit being typed
// stays; the edit fields keep their text across a rebuild too.
function drawParameters() {
  const components = state.snapshot ? state.snapshot.components : [];
  if (!components.some((c) => c.name === state.selected)) {
    const first = [...components].sort((a, b) => byName(a.name, b.name))
      .find((c) => (c.parameters || []).length > 0);
    state.selected = first ? first.name : null;
  }
  const c = components.find((x) => x.name === state.selected);
  const shown = JSON.stringify([state.selected, state.control, c ? c.parameters : null, c ? c.timers : null]);
  if (shown === state.parametersShown) return;
  state.parametersShown = shown;
  document.getElementById("parameters-of").textContent = c
    ? "of " + c.name + ((c.parameters || []).length ? "" : ": it declares none")
    : "click a component to show its parameters";
  const body = document.querySelector("#parameters tbody");
  body.replaceChildren(...(c ? c.parameters || [] : []).map((p) => {
    const input = el("input", { type: "text", class: "param-value", "aria-label": "new value of " + p.name,
      value: state.edits.has(p.name) ? state.edits.get(p.name) : valueText(p.value),
      oninput: (e) => state.edits.set(p.name, e.target.value),
      onkeydown: (e) => { if (e.key === "Enter") setParameter(c.name, p.name, input.value); } });
    return el("tr", { "data-parameter": p.name },
      el("td", {}, p.name), el("td", {}, p.type), el("td", { class: "param-current" }, valueText(p.value)),
      el("td", {}, valueText(p.default)), el("td", {}, boundsText(p)), el("td", {}, p.description || ""),
      el("td", { class: "control" }, input,
        el("button", { type: "button", onclick: () => setParameter(c.name, p.name, input.value) }, "set")));
  }));
  const timers = document.querySelector("#timers tbody");
  document.getElementById("timers").hidden = !c || !(c.timers || []).length;
  timers.replaceChildren(...(c ? c.timers || [] : []).map((t) => el("tr", {},
    el("td", {}, t.name), el("td", {}, t.period_s > 0 ? t.period_s + " s" : "cancelled"),
    el("td", { class: "num" }, t.ticks), el("td", { class: "num" }, t.overruns),
    el("td", {}, t.rate_parameter || ""))));
}

// The same code as `flowctl param set`; a refusal shows its line as is.
async function setParameter(component, name, value) {
  const line = document.getElementById("parameter-message");
  const answer = await control({ action: "param_set", component, name, value });
  if (!answer) return;
  line.textContent = answer.ok ? "set " + name + " to " + value : answer.message;
  line.className = answer.ok ? "" : "refused";
  if (answer.ok) state.edits.delete(name);
}

function drawConnections(connections) {
  const body = document.querySelector("#connections tbody");
  body.replaceChildren(...connections.map((c) => {
    const s = c.stats || {};
    const dropped = ["dropped.queue_full", "dropped.failed", "dropped.loop", "dropped.stopped", "skipped.backing_off"]
      .reduce((sum, k) => sum + Number(s[k] || 0), 0);
    return el("tr", { "data-connection": c.id, "data-from": c.from, "data-to": c.to,
        class: c.ends ? cssState(c.ends) : "" },
      el("td", {}, c.from), el("td", {}, c.to), el("td", {}, c.interface),
      el("td", {}, c.flow === "Pull" ? "Pull" : c.subscription + (c.rate ? " " + c.rate + " Hz" : "")),
      el("td", { class: cssState(c.state) }, c.state),
      el("td", { class: "num", "data-rate": c.samples_per_s == null ? "" : c.samples_per_s },
        c.samples_per_s == null ? "–" : formatRate(c.samples_per_s)),
      el("td", { class: "num" }, s.sent ?? ""), el("td", { class: "num" }, s.failed_calls ?? ""),
      el("td", { class: "num" }, dropped), el("td", {}, s.last_error || ""),
      el("td", { class: "control" }, controlButton("disconnect", { action: "disconnect", port: c.from, peer: c.id })));
  }));
}

function fillConnectForm() {
  const form = document.getElementById("connect-form");
  form.hidden = !state.control;
  for (const [id, kind] of [["connect-from", "DataOutPort"], ["connect-to", "DataInPort"]]) {
    const select = document.getElementById(id);
    const ports = portsOf(kind).sort(byName);
    if ([...select.options].map((o) => o.value).join() === ports.join()) continue;
    const chosen = select.value;
    select.replaceChildren(...ports.map((p) => el("option", { value: p }, p)));
    if (ports.includes(chosen)) select.value = chosen;
  }
}

async function control(request) {
  say(request.action + "…");
  try {
    const response = await fetch("/api/control", { method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify(request) });
    const answer = await response.json();
    say((answer.ok ? "done: " : "refused: ") + (answer.message || request.action), !answer.ok);
    return answer;
  } catch (e) {
    say("no answer from the dashboard: " + e.message, true);
    return null;
  }
}

// --- plots --------------------------------------------------------------

// The numeric leaves of a sample, "data.x" → 1.5 (the time stamp aside).
function numericFields(value, prefix = "", out = {}) {
  if (typeof value === "number") out[prefix || "data"] = value;
  else if (typeof value === "boolean") out[prefix || "data"] = value ? 1 : 0;
  else if (value && typeof value === "object")
    for (const [k, v] of Object.entries(value)) {
      const path = prefix ? prefix + "." + k : k;
      if (path !== "tm") numericFields(v, path, out);
    }
  return out;
}

// An in-port has nothing to subscribe to; its plot is the out-port that feeds it.
function sourceOf(address) {
  const [component, port] = [address.slice(0, address.lastIndexOf(":")), address.slice(address.lastIndexOf(":") + 1)];
  const c = state.snapshot?.components.find((x) => x.name === component);
  const p = c?.ports.find((x) => x.name === port);
  if (!p || p.kind !== "DataInPort") return address;
  const feeding = state.snapshot.connections.find((x) => x.to === address && x.from.includes(":"));
  return feeding ? feeding.from : null;
}

// A plot: one or more ports' numeric fields against the samples' own
// time stamps (`tm`; the arrival time as an option), over a window of
// seconds, exported as CSV as shown. Every port of it maps to it in
// state.plots, the way the stream's events find it.
function openPlot(address) {
  const source = sourceOf(address);
  if (!source) return say("nothing feeds " + address + " to plot", true);
  if (state.plots.has(source)) return state.plots.get(source).box.scrollIntoView();
  const box = el("div", { class: "plot", "data-port": source });
  const title = el("h3", {}, source + (source !== address ? " (feeding " + address + ")" : ""));
  const type = el("span", { class: "type" });
  const note = el("span", { class: "error" });
  const plot = { box, title, type, note, ports: [source], samples: new Map([[source, []]]), series: [],
    data: [[]], uplot: null, rows: [], xAxis: "stamp", window: DEFAULT_WINDOW, dirty: false };
  const windowChoice = el("select", { class: "plot-window", "aria-label": "window",
      onchange: (e) => { plot.window = Number(e.target.value); redraw(plot); } },
    ...WINDOWS.map((w) => el("option", { value: w }, w < 60 ? w + " s" : w / 60 + " min")));
  windowChoice.value = String(DEFAULT_WINDOW);
  const axisChoice = el("select", { class: "plot-axis", "aria-label": "time axis",
      onchange: (e) => { plot.xAxis = e.target.value; redraw(plot); } },
    el("option", { value: "stamp" }, "sample time (tm)"), el("option", { value: "arrival" }, "arrival time"));
  const addChoice = el("select", { class: "plot-add", "aria-label": "add a port to this plot",
    onfocus: () => fillAddChoice(plot, addChoice) });
  fillAddChoice(plot, addChoice);
  plot.addChoice = addChoice;
  const head = el("header", {}, title, type, note,
    el("span", { class: "plot-tools" }, windowChoice, axisChoice, addChoice,
      el("button", { type: "button", class: "plot-add-button", onclick: () => addPort(plot, addChoice.value) }, "add"),
      el("button", { type: "button", class: "plot-csv", onclick: () => downloadCsv(plot) }, "CSV"),
      el("button", { type: "button", onclick: () => closePlot(source) }, "close")));
  plot.chart = el("div", { class: "chart" });
  plot.table = el("table", {}, el("thead", {}, el("tr", {}, el("th", {}, "arrived"), el("th", {}, "port"),
    el("th", {}, "sample"))), el("tbody"));
  box.append(head, plot.chart, plot.table);
  document.getElementById("plots").prepend(box);
  state.plots.set(source, plot);
  subscribePlot(source);
}

// The out-ports that the plot could take in besides its own.
function fillAddChoice(plot, select) {
  const ports = portsOf("DataOutPort").sort(byName).filter((p) => !plot.ports.includes(p));
  if ([...select.options].map((o) => o.value).join() === ports.join()) return;
  const chosen = select.value;
  select.replaceChildren(...ports.map((p) => el("option", { value: p }, p)));
  if (ports.includes(chosen)) select.value = chosen;
}

// Puts `port`'s series into `plot` (a port plotted elsewhere moves here).
function addPort(plot, port) {
  if (!port || plot.ports.includes(port)) return;
  if (state.plots.has(port)) closePlot(port);
  plot.ports.push(port);
  plot.samples.set(port, []);
  plot.title.textContent = plot.ports.join(" + ");
  state.plots.set(port, plot);
  fillAddChoice(plot, plot.addChoice);
  subscribePlot(port);
}

// Asks for `port`'s samples on this page's stream; without a stream yet,
// the "stream" event subscribes every open plot.
async function subscribePlot(port) {
  if (!state.stream) return;
  const answer = await plotRequest({ stream: state.stream, port, subscribe: true });
  const plot = state.plots.get(port);
  if (plot && !answer.ok) plot.note.textContent = " " + answer.message;
}

async function plotRequest(request) {
  try {
    const response = await fetch("/api/plots", { method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify(request) });
    return await response.json();
  } catch (e) {
    return { ok: false, message: "no answer from the dashboard: " + e.message };
  }
}

function closePlot(source) {
  const plot = state.plots.get(source);
  if (!plot) return;
  for (const port of plot.ports) {
    if (state.stream) plotRequest({ stream: state.stream, port, subscribe: false });
    state.plots.delete(port);
  }
  if (plot.uplot) plot.uplot.destroy();
  plot.box.remove();
}

// A sample's own time stamp in seconds, null when it has none.
function stampOf(value) {
  const tm = value && value.tm;
  if (!tm || typeof tm.sec !== "number" || tm.sec <= 0) return null;
  return tm.sec + (tm.nsec || 0) / 1e9;
}

function addSamples(plot, samples, port) {
  port = port || plot.ports[0];
  const kept = plot.samples.get(port);
  if (!kept) return;
  for (const s of samples) {
    kept.push({ arrival: s.t, stamp: stampOf(s.v), fields: numericFields(s.v) });
    plot.rows.unshift([new Date(s.t * 1000).toISOString().slice(11, 23), port, JSON.stringify(s.v)]);
  }
  // Kept for the longest window, within a bound of points a port.
  const newest = kept.length ? kept[kept.length - 1].arrival : 0;
  let drop = 0;
  while (drop < kept.length && (kept[drop].arrival < newest - WINDOWS[WINDOWS.length - 1] || kept.length - drop > MAX_POINTS)) ++drop;
  if (drop) kept.splice(0, drop);
  plot.rows.length = Math.min(plot.rows.length, TABLE_ROWS);
  plot.table.tBodies[0].replaceChildren(...plot.rows.map(([t, p, v]) =>
    el("tr", {}, el("td", {}, t), el("td", {}, p), el("td", { class: "sample", title: v }, v))));
  // However many events come, the chart is drawn once a frame.
  if (!plot.dirty) {
    plot.dirty = true;
    requestAnimationFrame(() => { plot.dirty = false; redraw(plot); });
  }
}

// What the plot shows: [x, series...] as uPlot takes it, over the window,
// against the chosen time, the ports' times joined.
function shownData(plot) {
  const tables = [], series = [];
  const time = (k) => plot.xAxis === "stamp" && k.stamp != null ? k.stamp : k.arrival;
  // The window ends at the newest point of any of the plot's ports.
  let newest = -Infinity;
  for (const kept of plot.samples.values()) for (const k of kept) newest = Math.max(newest, time(k));
  for (const port of plot.ports) {
    const kept = plot.samples.get(port) || [];
    const names = [...new Set(kept.flatMap((k) => Object.keys(k.fields)))];
    const inWindow = kept.filter((k) => time(k) > newest - plot.window);
    // One point a time: a later sample with the same stamp replaces it.
    const byTime = new Map(inWindow.map((k) => [time(k), k]));
    const xs = [...byTime.keys()].sort((a, b) => a - b);
    if (!names.length || !xs.length) continue;
    tables.push([xs, ...names.map((n) => xs.map((x) => byTime.get(x).fields[n] ?? null))]);
    names.forEach((n) => series.push(plot.ports.length > 1 ? port + " " + n : n));
  }
  if (!tables.length) return { data: [[]], series };
  return { data: tables.length === 1 ? tables[0] : uPlot.join(tables), series };
}

function redraw(plot) {
  const { data, series } = shownData(plot);
  plot.data = data;
  if (series.join("\n") !== plot.series.join("\n") || !plot.uplot) resetChart(plot, series);
  if (plot.uplot) plot.uplot.setData(plot.data);
}

// The plot as CSV: a row a time of what it shows, a column a series.
function plotCsv(plot) {
  const quote = (t) => /[",\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
  const head = [plot.xAxis === "stamp" ? "tm" : "arrival", ...plot.series].map(quote).join(",");
  const rows = (plot.data[0] || []).map((x, i) =>
    [x.toFixed(6), ...plot.data.slice(1).map((column) => column[i] == null ? "" : String(column[i]))].join(","));
  return [head, ...rows].join("\n") + "\n";
}

function downloadCsv(plot) {
  const url = URL.createObjectURL(new Blob([plotCsv(plot)], { type: "text/csv" }));
  const link = el("a", { href: url, download: plot.ports.join("+").replace(/[^A-Za-z0-9_.+-]/g, "_") + ".csv" });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

const COLOURS = ["#175cd3", "#d92d20", "#12b76a", "#f79009", "#7a5af8", "#0e9384", "#dd2590"];

function resetChart(plot, names) {
  plot.series = names;
  if (plot.uplot) plot.uplot.destroy();
  plot.uplot = null;
  if (names.length === 0) return;  // nothing numeric: the table alone
  const width = Math.max(300, plot.chart.clientWidth || 800);
  plot.uplot = new uPlot({ width, height: 220, scales: { x: { time: true } },
    series: [{}, ...names.map((n, i) => ({ label: n, stroke: COLOURS[i % COLOURS.length], width: 1.5, spanGaps: true }))] },
    plot.data, plot.chart);
}

// --- the connection to the dashboard ------------------------------------

function start() {
  document.getElementById("record").addEventListener("click", () =>
    control({ action: state.snapshot && state.snapshot.recording ? "record-stop" : "record" }));
  document.getElementById("foxglove-copy").addEventListener("click", async () => {
    const url = document.getElementById("foxglove-url").textContent;
    try {
      await navigator.clipboard.writeText(url);
      say("copied " + url);
    } catch (e) {
      say("copy it by hand: " + url);
    }
  });
  setUpGraphView();
  const link = document.getElementById("link");
  const events = new EventSource("/api/events");
  // Each (re)connected stream has a new id: the open plots subscribe again.
  events.addEventListener("stream", (e) => {
    state.stream = JSON.parse(e.data).id;
    for (const port of state.plots.keys()) subscribePlot(port);
  });
  events.addEventListener("snapshot", (e) => {
    link.textContent = "live";
    link.className = "badge live";
    onSnapshot(JSON.parse(e.data));
  });
  const plotOf = (e) => { const d = JSON.parse(e.data); return [state.plots.get(d.port), d]; };
  events.addEventListener("plot", (e) => { const [p, d] = plotOf(e); if (p) p.type.textContent = " " + d.type; });
  events.addEventListener("samples", (e) => { const [p, d] = plotOf(e); if (p) addSamples(p, d.samples, d.port); });
  // The first end says why (its component died); the server's own that
  // follows only says that it ended.
  events.addEventListener("plot-end", (e) => {
    const [p, d] = plotOf(e);
    if (!p || p.ended) return;
    p.ended = true;
    p.note.textContent = " " + d.message;
    p.box.classList.add("ended");
  });
  events.onerror = () => {
    state.stream = null;
    link.textContent = "reconnecting…";
    link.className = "badge lost";
  };
  document.getElementById("connect-form").addEventListener("submit", (e) => {
    e.preventDefault();
    control({ action: "connect", from: document.getElementById("connect-from").value,
      to: document.getElementById("connect-to").value,
      subscription: document.getElementById("connect-subscription").value });
  });
}

start();
