#!/usr/bin/env node
// A Foxglove WebSocket client on @foxglove/ws-protocol and ws, as viewers
// connect, that prints what it sees as JSON lines for a test to read:
//   {"event":"serverInfo",...}  {"event":"advertise","channels":[...]}
//   {"event":"subscribed","topic","channelId"}
//   {"event":"message","topic","timestamp","data"}   (timestamp: ns as a string)
//   {"event":"unadvertise","topics":[...]}  {"event":"status",...}
//   {"event":"refused","status":N}   the handshake was answered with HTTP N
// Usage: foxglove-client.js URL [--topic T] [--count N] [--gone TOPIC]
//        [--host H] [--origin O] [--authorization A] [--timeout MS]
//        [--unsubscribe]
// It subscribes to T once it is advertised, and exits 0 once it has N
// messages of it and, with --gone, once TOPIC has been unadvertised; 2 at
// the time-out; 3 when refused. With --unsubscribe it unsubscribes once it
// has the N messages ({"event":"unsubscribed"}) and goes on waiting.
"use strict";
const WebSocket = require("ws");
const { FoxgloveClient } = require("@foxglove/ws-protocol");

const args = process.argv.slice(2);
const url = args[0];
const option = (name, otherwise) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : otherwise;
};
const topic = option("--topic");
const count = Number(option("--count", "0"));
const goneTopic = option("--gone");
const timeout = Number(option("--timeout", "20000"));
const headers = {};
if (option("--host")) headers.Host = option("--host");
if (option("--authorization")) headers.Authorization = option("--authorization");
const wsOptions = { headers };
if (option("--origin")) wsOptions.origin = option("--origin");
const protocols = args.includes("--no-subprotocol") ? [] : [FoxgloveClient.SUPPORTED_SUBPROTOCOL];

const print = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const ws = new WebSocket(url, protocols, wsOptions);
ws.on("unexpected-response", (req, res) => {
  print({ event: "refused", status: res.statusCode });
  process.exit(3);
});
const client = new FoxgloveClient({ ws });
const topics = new Map(); // channel id -> topic
let subscription;
let received = 0;
let gone = goneTopic === undefined;

let unsubscribed = false;
function maybeDone() {
  if (args.includes("--unsubscribe") && subscription !== undefined && received >= count && !unsubscribed) {
    client.unsubscribe(subscription);
    unsubscribed = true;
    print({ event: "unsubscribed", topic });
  }
  if (received >= count && gone) {
    client.close();
    process.exit(0);
  }
}

client.on("serverInfo", (info) => {
  print({ event: "serverInfo", ...info });
  if (topic === undefined) maybeDone();
});
client.on("status", (s) => print({ event: "status", ...s }));
client.on("advertise", (channels) => {
  print({ event: "advertise", channels });
  for (const c of channels) {
    topics.set(c.id, c.topic);
    if (c.topic === topic && subscription === undefined) {
      subscription = client.subscribe(c.id);
      print({ event: "subscribed", topic, channelId: c.id });
    }
  }
  maybeDone();
});
client.on("unadvertise", (ids) => {
  const names = ids.map((id) => topics.get(id));
  print({ event: "unadvertise", topics: names });
  if (names.includes(goneTopic)) gone = true;
  maybeDone();
});
const decoder = new TextDecoder();
client.on("message", ({ subscriptionId, timestamp, data }) => {
  if (subscriptionId !== subscription) return;
  ++received;
  print({
    event: "message",
    topic,
    timestamp: String(timestamp),
    data: JSON.parse(decoder.decode(data)),
  });
  maybeDone();
});
client.on("error", (e) => print({ event: "error", message: String(e && e.message) }));
setTimeout(() => {
  print({ event: "timeout", received });
  process.exit(2);
}, timeout);
