// Reads the Arrow files that write_arrow_corpus wrote with the apache-arrow package and checks
// each against what the frame held: schema and field metadata, Arrow types, nullability, null
// counts, batch counts and every value.
//   node check_arrow.mjs <corpus dir>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { RecordBatchReader, tableFromIPC, Type, Precision, TimeUnit } from 'apache-arrow';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node check_arrow.mjs <corpus dir>');
  process.exit(2);
}

const failures = [];
const fail = (file, what) => failures.push(`${file}: ${what}`);
// JSON text of a value in which every number keeps its identity: JSON.stringify alone writes
// Infinity, -Infinity, NaN and null all as null, and -0 as 0.
const showNumber = (x) => (Number.isFinite(x) && !Object.is(x, -0) ? x : `<number ${Object.is(x, -0) ? '-0' : x}>`);
const show = (v) =>
  JSON.stringify(v, (_, x) =>
    typeof x === 'bigint' ? `${x}n` : typeof x === 'number' ? showNumber(x) : x instanceof Uint8Array ? [...x] : x,
  );
const same = (a, b) => show(a) === show(b);
const enc = new TextEncoder();

// Arrow types as the reader reports them.
const T = {
  int: (bitWidth, isSigned) => ({ typeId: Type.Int, bitWidth, isSigned }),
  f32: { typeId: Type.Float, precision: 'SINGLE' },
  f64: { typeId: Type.Float, precision: 'DOUBLE' },
  utf8: { typeId: Type.Utf8 },
  binary: { typeId: Type.Binary },
  bool: { typeId: Type.Bool },
  ts: { typeId: Type.Timestamp, unit: 'NANOSECOND', timezone: null },
};

function describeType(t) {
  const d = { typeId: t.typeId };
  if (t.typeId === Type.Int) Object.assign(d, { bitWidth: t.bitWidth, isSigned: t.isSigned });
  if (t.typeId === Type.Float) d.precision = Precision[t.precision];
  if (t.typeId === Type.Timestamp) Object.assign(d, { unit: TimeUnit[t.unit], timezone: t.timezone ?? null });
  return d;
}

// The cell values as comparable JS values; timestamps as exact nanoseconds (BigInt).
function cells(col, type) {
  const out = [];
  const raw = type.typeId === Type.Timestamp ? col.toArray() : null;
  for (let i = 0; i < col.length; i++) {
    if (!col.isValid(i)) out.push(null);
    else if (raw) out.push(BigInt.asIntN(64, BigInt(raw[i])));
    else out.push(col.get(i));
  }
  return out;
}

function checkValues(file, name, got, want) {
  if (got.length !== want.length) {
    fail(file, `field ${name}: ${got.length} values, want ${want.length}`);
    return;
  }
  for (let i = 0; i < want.length; i++) {
    let w = want[i];
    if (typeof w === 'string' && got[i] instanceof Uint8Array) w = enc.encode(w);
    const g = got[i];
    if (!same(g, w)) {
      fail(file, `field ${name} row ${i}: got ${show(g)}, want ${show(w)}`);
      return;
    }
  }
}

function checkFile(entry) {
  const file = `${entry.file}.arrow`;
  const bytes = readFileSync(join(dir, file));
  const reader = RecordBatchReader.from(bytes);
  if (!reader.isFile()) {
    fail(file, 'not read as an IPC file');
    return;
  }
  reader.open();
  if (reader.numRecordBatches !== entry.batches) fail(file, `${reader.numRecordBatches} batches, want ${entry.batches}`);
  const table = tableFromIPC(bytes);
  if (table.numRows !== entry.rows) fail(file, `${table.numRows} rows, want ${entry.rows}`);
  // The file's own schema (the footer's): the table's is rebuilt by name and mixes up fields that
  // share a name.
  const metadata = [...reader.schema.metadata];
  if (!same(metadata, entry.metadata)) fail(file, `schema metadata ${show(metadata)}, want ${show(entry.metadata)}`);
  const fields = reader.schema.fields;
  if (fields.length !== entry.fields.length) {
    fail(file, `${fields.length} fields, want ${entry.fields.length}`);
    return;
  }
  entry.fields.forEach((want, k) => {
    const f = fields[k];
    const label = `field ${k} (${want.name})`;
    if (f.name !== want.name) fail(file, `${label}: name ${show(f.name)}`);
    if (f.nullable !== want.nullable) fail(file, `${label}: nullable ${f.nullable}`);
    const type = describeType(f.type);
    if (!same(type, want.type)) fail(file, `${label}: type ${show(type)}, want ${show(want.type)}`);
    const md = [...f.metadata];
    if (!same(md, want.metadata)) fail(file, `${label}: metadata ${show(md)}, want ${show(want.metadata)}`);
    const col = table.getChildAt(k);
    const nulls = want.values.filter((v) => v === null).length;
    if (col.nullCount !== nulls) fail(file, `${label}: null count ${col.nullCount}, want ${nulls}`);
    checkValues(file, want.name, cells(col, f.type), want.values);
    if (f.type.typeId === Type.Utf8) checkUtf8Bytes(file, want.name, col, want.values);
  });
}

// The reader decodes bad bytes into U+FFFD by itself, so the texts alone would not show them: the
// bytes in the file must already be the UTF-8 of the expected text.
function checkUtf8Bytes(file, name, col, want) {
  let row = 0;
  for (const d of col.data) {
    for (let i = 0; i < d.length; i++, row++) {
      if (want[row] === null) continue;
      const bytes = d.values.subarray(d.valueOffsets[i], d.valueOffsets[i + 1]);
      if (!same(bytes, enc.encode(want[row]))) {
        fail(file, `field ${name} row ${row}: bytes ${show(bytes)}, want the UTF-8 of ${show(want[row])}`);
        return;
      }
    }
  }
}

// ---- What each corpus frame holds (write_arrow_corpus.cc builds the same frames). ----

const rowsOf = (n, f) => Array.from({ length: n }, (_, i) => f(i));

// The "types" frame: every field type, ten rows; nullable twins are null at rows 1 and 8.
const TYPES_ROWS = 10;
const intSample = (bits, signed) => (i) => {
  const big = bits === 64;
  const min = signed ? -(2n ** BigInt(bits - 1)) : 0n;
  const max = signed ? 2n ** BigInt(bits - 1) - 1n : 2n ** BigInt(bits) - 1n;
  const v = i === 0 ? min : i === 9 ? max : BigInt(i * 3);
  return big ? v : Number(v);
};
const floatSample = (i) => (i === 0 ? -Infinity : i === 2 ? NaN : i === 9 ? Infinity : i + 0.25);
const typeRows = [
  ['int8', T.int(8, true), 'number', intSample(8, true)],
  ['int16', T.int(16, true), 'number', intSample(16, true)],
  ['int32', T.int(32, true), 'number', intSample(32, true)],
  ['int64', T.int(64, true), 'number', intSample(64, true)],
  ['uint8', T.int(8, false), 'number', intSample(8, false)],
  ['uint16', T.int(16, false), 'number', intSample(16, false)],
  ['uint32', T.int(32, false), 'number', intSample(32, false)],
  ['uint64', T.int(64, false), 'number', intSample(64, false)],
  ['float32', T.f32, 'number', floatSample],
  ['float64', T.f64, 'number', floatSample],
  ['string', T.utf8, 'string', (i) => (i === 0 ? '' : i === 3 ? 'h\u00e9llo' : `s${i}`)],
  ['bool', T.bool, 'boolean', (i) => i % 3 === 0],
  ['time.Time', T.ts, 'time', (i) => BigInt(i) * 1000000001n - 5n],
  ['json.RawMessage', T.binary, 'other', (i) => (i === 0 ? '' : `[1,${i}]`)],
  ['enum', T.int(16, false), 'enum', (i) => i * 7000],
];
const typesFields = typeRows.flatMap(([name, type, tstype, sample]) => [
  { name, nullable: false, type, metadata: [['tstype', tstype]], values: rowsOf(TYPES_ROWS, sample) },
  {
    name: `*${name}`, nullable: true, type, metadata: [['tstype', tstype]],
    values: rowsOf(TYPES_ROWS, (i) => (i === 1 || i === 8 ? null : sample(i))),
  },
]);

// The "long" frame: 1000 rows, a null every seventh row, bitmaps over many bytes.
const LONG_ROWS = 1000;
const longNull = (i) => i % 7 === 3;
const longFields = [
  { name: 'time', nullable: false, type: T.ts, metadata: [['tstype', 'time']], values: rowsOf(LONG_ROWS, (i) => 1700000000000000000n + BigInt(i) * 1000123n) },
  { name: 'value', nullable: true, type: T.f64, metadata: [['tstype', 'number']], values: rowsOf(LONG_ROWS, (i) => (longNull(i) ? null : i / 8)) },
  { name: 'count', nullable: true, type: T.int(64, true), metadata: [['tstype', 'number']], values: rowsOf(LONG_ROWS, (i) => (longNull(i) ? null : BigInt(i) - 500n)) },
  { name: 'host', nullable: true, type: T.utf8, metadata: [['tstype', 'string']], values: rowsOf(LONG_ROWS, (i) => (i % 5 === 0 ? null : `h\u00f6st-${i % 13}-\u6771`)) },
  { name: 'up', nullable: false, type: T.bool, metadata: [['tstype', 'boolean']], values: rowsOf(LONG_ROWS, (i) => i % 2 === 1 || i % 11 === 0) },
];

const corpus = [
  {
    file: 'response', batches: 1, rows: 3, metadata: [['name', 'response'], ['refId', 'A']],
    fields: [{ name: 'value', nullable: true, type: T.f64, metadata: [['tstype', 'number']], values: [1.5, null, 3] }],
  },
  { file: 'types', batches: 1, rows: TYPES_ROWS, metadata: [['name', 'types'], ['refId', 'T']], fields: typesFields },
  { file: 'long', batches: 1, rows: LONG_ROWS, metadata: [['name', 'long'], ['refId', '']], fields: longFields },
  {
    file: 'no_rows', batches: 0, rows: 0, metadata: [['name', ''], ['refId', 'B']],
    fields: [
      { name: 'time', nullable: false, type: T.ts, metadata: [['labels', '{}'], ['tstype', 'time']], values: [] },
      { name: 'text', nullable: true, type: T.utf8, metadata: [['tstype', 'string']], values: [] },
    ],
  },
  {
    file: 'invalid_utf8', batches: 1, rows: 2, metadata: [['name', 'invalid_utf8'], ['refId', '']],
    fields: [{ name: 'blob', nullable: true, type: T.utf8, metadata: [['tstype', 'string']], values: ['\ufffd\ufffdA\ufffd', null] }],
  },
  { file: 'no_fields', batches: 0, rows: 0, metadata: [['name', 'nothing'], ['refId', '']], fields: [] },
  {
    file: 'metadata', batches: 1, rows: 2,
    metadata: [
      ['meta', '{"typeVersion":[0,0],"notices":[{"severity":"warning","text":"bad\\b \\u2028","inspect":3}],'
        + '"preferredVisualisationType":"table","executedQueryString":"SELECT * FROM t WHERE a \\u003c 5 AND b = \'x\'\\f"}'],
      ['name', 'r\u00e9sum\u00e9 "x" <&>'],
      ['refId', 'A\tB'],
    ],
    fields: [
      {
        name: 'value', nullable: false, type: T.f64,
        metadata: [
          ['config', '{"displayName":"Temp \u00b0C","unit":"celsius","decimals":2,"min":1e-05,"interval":1e-7}'],
          ['labels', '{"a\\"b":"c\\\\d\\u0001","host":"a\\u003cb\\u003e\\u0026c"}'],
          ['tstype', 'number'],
        ],
        values: [20.5, -3],
      },
      { name: '', nullable: true, type: T.utf8, metadata: [['labels', '{}'], ['tstype', 'string']], values: ['x', null] },
      { name: 'dup', nullable: false, type: T.int(32, true), metadata: [['tstype', 'number']], values: [1, 2] },
      { name: 'dup', nullable: true, type: T.bool, metadata: [['tstype', 'boolean']], values: [null, false] },
    ],
  },
];

for (const entry of corpus) {
  try {
    checkFile(entry);
  } catch (e) {
    fail(`${entry.file}.arrow`, `reader failed: ${e.stack || e}`);
  }
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`read ${corpus.length} Arrow files: all match`);
