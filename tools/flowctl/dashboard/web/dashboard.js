// The dashboard page: one event stream carries the snapshots of the system
// and the samples of every open plot (a browser opens only a few
// connections to one host). Nothing here polls; the server pushes what
// changed, and a plot is subscribed to on the page's stream by its id.
"use strict";

const state = { snapshot: null, svg: "", control: false, plots: new Map(), stream: null };
const HISTORY = 600;      // points kept per plot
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
  drawComponents(snapshot.components);
  drawConnections(snapshot.connections);
  fillConnectForm();
}

function drawGraph(svgText) {
  state.svg = svgText;
  const doc = new DOMParser().parseFromString(svgText, "image/svg+xml");
  const graph = document.getElementById("graph");
  graph.replaceChildren(document.importNode(doc.documentElement, true));
}

// Ports become links, edges carry their rate and health.
function decorateGraph(snapshot) {
  const graph = document.getElementById("graph");
  for (const node of graph.querySelectorAll("g.node")) {
    const name = node.querySelector("title")?.textContent;
    const component = snapshot.components.find((c) => c.name === name);
    if (!component) continue;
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
    edge.classList.remove("live", "backing-off", "failed");
    edge.classList.add(String(c.state).replace(/\s+/g, "-"));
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

function drawComponents(components) {
  const body = document.querySelector("#components tbody");
  body.replaceChildren(...components.map((c) => el("tr", { "data-component": c.name },
    el("td", {}, c.name),
    el("td", { class: cssState(c.state) }, c.state),
    el("td", {}, ...c.ports.map((p) => el("a", { class: "port", title: p.kind + " " + p.type,
      onclick: () => openPlot(c.name + ":" + p.name) }, p.name))),
    el("td", { class: "control" }, ...["activate", "deactivate", "reset"].map((a) =>
      controlButton(a, { action: a, component: c.name }))))));
}

function drawConnections(connections) {
  const body = document.querySelector("#connections tbody");
  body.replaceChildren(...connections.map((c) => {
    const s = c.stats || {};
    const dropped = ["dropped.queue_full", "dropped.failed", "dropped.loop", "dropped.stopped", "skipped.backing_off"]
      .reduce((sum, k) => sum + Number(s[k] || 0), 0);
    return el("tr", { "data-connection": c.id },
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
    const ports = portsOf(kind);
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
  } catch (e) {
    say("no answer from the dashboard: " + e.message, true);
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

function openPlot(address) {
  const source = sourceOf(address);
  if (!source) return say("nothing feeds " + address + " to plot", true);
  if (state.plots.has(source)) return state.plots.get(source).box.scrollIntoView();
  const box = el("div", { class: "plot", "data-port": source });
  const title = el("h3", {}, source + (source !== address ? " (feeding " + address + ")" : ""));
  const type = el("span", { class: "type" });
  const note = el("span", { class: "error" });
  const head = el("header", {}, title, type, note,
    el("button", { type: "button", onclick: () => closePlot(source) }, "close"));
  const chart = el("div", { class: "chart" });
  const table = el("table", {}, el("thead", {}, el("tr", {}, el("th", {}, "arrived"), el("th", {}, "sample"))), el("tbody"));
  box.append(head, chart, table);
  document.getElementById("plots").prepend(box);
  const plot = { box, chart, table, type, note, fields: [], data: [[]], uplot: null, rows: [] };
  state.plots.set(source, plot);
  subscribePlot(source);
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
  if (state.stream) plotRequest({ stream: state.stream, port: source, subscribe: false });
  if (plot.uplot) plot.uplot.destroy();
  plot.box.remove();
  state.plots.delete(source);
}

function addSamples(plot, samples) {
  for (const s of samples) {
    const fields = numericFields(s.v);
    const names = Object.keys(fields);
    if (names.join() !== plot.fields.join()) resetChart(plot, names);
    plot.data[0].push(s.t);
    names.forEach((n, i) => plot.data[i + 1].push(fields[n]));
    plot.rows.unshift([new Date(s.t * 1000).toISOString().slice(11, 23), JSON.stringify(s.v)]);
  }
  const excess = plot.data[0].length - HISTORY;
  if (excess > 0) plot.data.forEach((column) => column.splice(0, excess));
  plot.rows.length = Math.min(plot.rows.length, TABLE_ROWS);
  if (plot.uplot) plot.uplot.setData(plot.data);
  plot.table.tBodies[0].replaceChildren(...plot.rows.map(([t, v]) =>
    el("tr", {}, el("td", {}, t), el("td", { class: "sample", title: v }, v))));
}

const COLOURS = ["#175cd3", "#d92d20", "#12b76a", "#f79009", "#7a5af8", "#0e9384", "#dd2590"];

function resetChart(plot, names) {
  plot.fields = names;
  plot.data = [[], ...names.map(() => [])];
  if (plot.uplot) plot.uplot.destroy();
  plot.uplot = null;
  if (names.length === 0) return;  // nothing numeric: the table alone
  const width = Math.max(300, plot.chart.clientWidth || 800);
  plot.uplot = new uPlot({ width, height: 220, scales: { x: { time: true } },
    series: [{}, ...names.map((n, i) => ({ label: n, stroke: COLOURS[i % COLOURS.length], width: 1.5 }))] },
    plot.data, plot.chart);
}

// --- the connection to the dashboard ------------------------------------

function start() {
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
  events.addEventListener("samples", (e) => { const [p, d] = plotOf(e); if (p) addSamples(p, d.samples); });
  events.addEventListener("plot-end", (e) => { const [p, d] = plotOf(e); if (p) p.note.textContent = " " + d.message; });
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
