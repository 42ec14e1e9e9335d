// Checks the OTLP request that write_otlp_request wrote, decoded by decode_otlp.mjs with the
// OpenTelemetry packages' definitions: every field where the protocol puts it.
//
//   node check_otlp.mjs FILE
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const decoder = fileURLToPath(new URL('./decode_otlp.mjs', import.meta.url));
const { spans } = JSON.parse(execFileSync(process.execPath, [decoder, process.argv[2]]));
assert.equal(spans.length, 2);
const [s, root] = spans;

assert.deepEqual(s.resource, { 'service.name': { string: 'svc' }, n: { int: '1' } });
assert.equal(s.scope, 'scope-1');
assert.equal(root.scope, 'scope-2');
assert.equal(s.traceId, 'a0a1a2a3a4a5a6a7a8a9aaabacadaeaf');
assert.equal(s.spanId, '1011121314151617');
assert.equal(s.parentSpanId, '0102030405060708');
assert.equal(s.traceState, 'k=v');
assert.equal(s.flags, 0x301);  // sampled, remoteness known, remote parent
assert.equal(s.name, 'pluginv2.Data/QueryData');
assert.equal(s.kind, 2);
assert.equal(s.start, '1700000000123456789');
assert.equal(s.end, '1700000000987654321');
assert.deepEqual(s.attributes, {
  s: { string: 'text' }, i: { int: '-5' }, zero: { int: '0' }, d: { double: 2.5 }, f: { bool: false },
});
assert.equal(s.droppedAttributes, 3);
assert.deepEqual(s.events, [
  { name: 'exception', time: '1700000000500000000', attributes: { 'exception.message': { string: 'boom' } } },
]);
assert.equal(s.droppedEvents, 4);
assert.deepEqual(s.links, [{
  traceId: 'a0a1a2a3a4a5a6a7a8a9aaabacadaeaf', spanId: '0909090909090909', traceState: '',
  attributes: { why: { string: 'retry' } }, flags: 0x301,
}]);
assert.equal(s.droppedLinks, 5);
assert.deepEqual(s.status, { code: 2, message: 'failed' });

assert.equal(root.parentSpanId, '');
assert.equal(root.flags, 0x100);  // not sampled, local root
assert.equal(root.kind, 3);
assert.deepEqual(root.status, { code: 0, message: '' });
console.log('OTLP request decoded as written');
