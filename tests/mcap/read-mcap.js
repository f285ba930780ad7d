#!/usr/bin/env node
// Reads an MCAP file with @mcap/core, as other tools read recordings, and
// prints what it found so that a test can compare it with what was sent:
//   line 1: {"profile","library","schemas":[...],"channels":[...],
//            "statistics":{...},"chunks":N}
//   then one line a message: {"channel","topic","sequence","logTime",
//            "publishTime","data"}   (times as decimal strings of ns)
// The messages come from the indexed reader (summary, chunk indexes,
// message indexes, CRCs checked); the whole file is also read front to
// back with the stream reader (data section CRC checked), and the two
// must agree message for message, else it exits 1 naming the difference.
// --from NS --to NS asks the indexed reader for that log-time range only.
"use strict";
const fs = require("fs");
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");
const { loadDecompressHandlers } = require("@mcap/support");

function fail(message) {
  process.stderr.write(`read-mcap: ${message}\n`);
  process.exit(1);
}

async function main() {
  const args = process.argv.slice(2);
  const file = args.find((a) => !a.startsWith("--") && !/^\d+$/.test(a));
  if (!file) fail("usage: read-mcap.js FILE [--from NS --to NS]");
  const option = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? BigInt(args[i + 1]) : undefined;
  };
  const startTime = option("--from");
  const endTime = option("--to");
  const bytes = fs.readFileSync(file);
  const decompressHandlers = await loadDecompressHandlers();

  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, length) => {
      const start = Number(offset);
      const end = start + Number(length);
      if (end > bytes.length) throw new Error(`read past the end: ${start}+${length}`);
      return new Uint8Array(bytes.buffer, bytes.byteOffset + start, Number(length));
    },
  };
  const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  const decoder = new TextDecoder();
  const schemas = [...reader.schemasById.values()].map((s) => ({
    id: s.id,
    name: s.name,
    encoding: s.encoding,
    data: decoder.decode(s.data),
  }));
  const channels = [...reader.channelsById.values()].map((c) => ({
    id: c.id,
    schemaId: c.schemaId,
    topic: c.topic,
    messageEncoding: c.messageEncoding,
    metadata: Object.fromEntries(c.metadata),
  }));
  const st = reader.statistics;
  const statistics = st && {
    messageCount: String(st.messageCount),
    schemaCount: st.schemaCount,
    channelCount: st.channelCount,
    chunkCount: st.chunkCount,
    messageStartTime: String(st.messageStartTime),
    messageEndTime: String(st.messageEndTime),
    channelMessageCounts: Object.fromEntries(
      [...st.channelMessageCounts].map(([k, v]) => [k, String(v)])),
  };
  const out = [];
  out.push(JSON.stringify({
    profile: reader.header.profile,
    library: reader.header.library,
    schemas,
    channels,
    statistics,
    chunks: reader.chunkIndexes.length,
  }));

  const indexed = [];
  for await (const m of reader.readMessages({ startTime, endTime, validateCrcs: true })) {
    indexed.push(m);
  }
  if (startTime === undefined) {
    // Front to back, the way a file without a summary is read.
    const stream = new McapStreamReader({ decompressHandlers, validateCrcs: true });
    stream.append(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
    const streamed = [];
    let record;
    let sawFooter = false;
    while ((record = stream.nextRecord()) !== undefined) {
      if (record.type === "Message") streamed.push(record);
      if (record.type === "Footer") sawFooter = true;
    }
    if (!stream.done() || !sawFooter) fail("the stream reader did not reach the footer");
    // The indexed reader orders by log time, the file by arrival: the same here.
    if (streamed.length !== indexed.length)
      fail(`stream reader found ${streamed.length} messages, indexed reader ${indexed.length}`);
    for (let i = 0; i < streamed.length; ++i) {
      const a = streamed[i];
      const b = indexed[i];
      if (a.channelId !== b.channelId || a.sequence !== b.sequence || a.logTime !== b.logTime)
        fail(`message ${i} differs between the readers`);
    }
  }
  for (const m of indexed) {
    const channel = reader.channelsById.get(m.channelId);
    out.push(JSON.stringify({
      channel: m.channelId,
      topic: channel.topic,
      sequence: m.sequence,
      logTime: String(m.logTime),
      publishTime: String(m.publishTime),
      data: JSON.parse(decoder.decode(m.data)),
    }));
  }
  process.stdout.write(out.join("\n") + "\n");
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
