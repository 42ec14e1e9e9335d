// Decodes OTLP trace export requests (files of ExportTraceServiceRequest bytes) with the message
// definitions that the OpenTelemetry JavaScript packages generate from the official .proto files,
// and prints one JSON document: every span with its resource and scope. IDs are lower-case hex,
// 64-bit numbers decimal strings, attribute values as {type: value}.
//
//   node decode_otlp.mjs FILE...
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const root = require('@opentelemetry/otlp-transformer/build/src/generated/root.js');
const Request = root.opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest;

const hex = (b) => Buffer.from(b ?? []).toString('hex');

function value(v) {
  if (v == null) return null;
  if (v.stringValue != null) return { string: v.stringValue };
  if (v.boolValue != null) return { bool: v.boolValue };
  if (v.intValue != null) return { int: v.intValue.toString() };
  if (v.doubleValue != null) return { double: v.doubleValue };
  if (v.bytesValue != null) return { bytes: hex(v.bytesValue) };
  if (v.arrayValue != null) return { array: (v.arrayValue.values ?? []).map(value) };
  if (v.kvlistValue != null) return { kvlist: attributes(v.kvlistValue.values) };
  return {};
}

function attributes(list) {
  const out = {};
  for (const kv of list ?? []) out[kv.key] = value(kv.value);
  return out;
}

const spans = [];
for (const file of process.argv.slice(2)) {
  const request = Request.decode(readFileSync(file));
  for (const rs of request.resourceSpans ?? []) {
    const resource = attributes(rs.resource?.attributes);
    for (const ss of rs.scopeSpans ?? []) {
      for (const s of ss.spans ?? []) {
        spans.push({
          resource,
          scope: ss.scope?.name ?? '',
          traceId: hex(s.traceId),
          spanId: hex(s.spanId),
          parentSpanId: hex(s.parentSpanId),
          traceState: s.traceState ?? '',
          flags: s.flags ?? 0,
          name: s.name,
          kind: s.kind ?? 0,
          start: s.startTimeUnixNano?.toString() ?? '0',
          end: s.endTimeUnixNano?.toString() ?? '0',
          attributes: attributes(s.attributes),
          droppedAttributes: s.droppedAttributesCount ?? 0,
          events: (s.events ?? []).map((e) => ({
            name: e.name, time: e.timeUnixNano?.toString() ?? '0', attributes: attributes(e.attributes),
          })),
          droppedEvents: s.droppedEventsCount ?? 0,
          links: (s.links ?? []).map((l) => ({
            traceId: hex(l.traceId), spanId: hex(l.spanId), traceState: l.traceState ?? '',
            attributes: attributes(l.attributes), flags: l.flags ?? 0,
          })),
          droppedLinks: s.droppedLinksCount ?? 0,
          status: { code: s.status?.code ?? 0, message: s.status?.message ?? '' },
        });
      }
    }
  }
}
process.stdout.write(JSON.stringify({ spans }) + '\n');
