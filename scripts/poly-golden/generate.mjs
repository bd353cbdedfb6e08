// Runs the published transcription model with its own JavaScript inference
// (pure-JavaScript TensorFlow backend, nothing native) on the short clips the
// server tests synthesise, and writes what it returns as compact reference
// files for tests/server/ml. Run once after changing the clips:
//
//   cd scripts/poly-golden && npm ci --ignore-scripts && node generate.mjs MODEL_DIR
//
// MODEL_DIR holds model.json and group1-shard1of1.bin as scripts/setup installs
// them. The clips must stay in step with tests/server/ml/GoldenClips.h.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { infer, openModel } from './model.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(here, '../../tests/server/ml/data');
const modelDir = path.resolve(process.argv[2] ?? path.join(here, '../../build/bin/models/basic-pitch'));

const RATE = 22050;
const ROW_STRIDE = 8; // every 8th frame is stored whole, every frame's sum is stored

// One note of the clips' tone: partials k = 1…partials with amplitude
// amp / k^tilt, slightly stretched like a string, a 4 ms attack, an
// exponential decay and a 20 ms release after `duration`.
function addTone(out, { midi, start, duration, amp, partials, tilt, decay }) {
  const f0 = 440 * Math.pow(2, (midi - 69) / 12);
  const first = Math.round(start * RATE);
  const length = Math.round((duration + 0.02) * RATE);
  for (let i = 0; i < length && first + i < out.length; ++i) {
    const t = i / RATE;
    let env = Math.min(1, t / 0.004) * Math.exp(-t * decay);
    if (t > duration) env *= Math.max(0, 1 - (t - duration) / 0.02);
    let sum = 0;
    for (let k = 1; k <= partials; ++k) {
      const fk = k * f0 * Math.sqrt(1 + 0.0003 * k * k);
      if (fk >= RATE / 2) break;
      sum += (amp / Math.pow(k, tilt)) * Math.sin(2 * Math.PI * fk * t);
    }
    out[first + i] += env * sum;
  }
}

function chordsClip() {
  const samples = new Float64Array(Math.round(3.0 * RATE));
  const chords = [[60, 64, 67], [57, 60, 64, 69], [53, 60, 65, 69], [55, 59, 62, 67]];
  chords.forEach((chord, i) => {
    for (const midi of chord)
      addTone(samples, { midi, start: 0.1 + 0.75 * i, duration: 0.6, amp: 0.25, partials: 6, tilt: 1.3, decay: 1.8 });
  });
  return Float32Array.from(samples);
}

function lineClip() {
  const samples = new Float64Array(Math.round(3.0 * RATE));
  [72, 74, 76, 77, 79, 77, 76, 74, 72].forEach((midi, i) => {
    addTone(samples, { midi, start: 0.05 + 0.32 * i, duration: 0.28, amp: 0.5, partials: 8, tilt: 1.0, decay: 0.5 });
  });
  return Float32Array.from(samples);
}

// "TPG1", frame count, row stride, then per output (notes, onsets,
// contours): its bin count, every frame's sum (float32) and the rows of
// frames 0, stride, 2 × stride… as uint16 (value × 65535, rounded).
function goldenBytes({ frames, onsets, contours }) {
  const parts = [Buffer.from('TPG1'), u32(frames.length), u32(ROW_STRIDE)];
  for (const rows of [frames, onsets, contours]) {
    parts.push(u32(rows[0].length));
    parts.push(Buffer.from(Float32Array.from(rows.map((row) => row.reduce((a, b) => a + b, 0))).buffer));
    const sampled = [];
    for (let f = 0; f < rows.length; f += ROW_STRIDE)
      for (const v of rows[f]) sampled.push(Math.round(Math.min(1, Math.max(0, v)) * 65535));
    parts.push(Buffer.from(Uint16Array.from(sampled).buffer));
  }
  return Buffer.concat(parts);
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(value);
  return b;
}

const basicPitch = await openModel(modelDir);
fs.mkdirSync(outDir, { recursive: true });
for (const [name, clip] of [['chords', chordsClip()], ['line', lineClip()]]) {
  const output = await infer(basicPitch, clip);
  const file = path.join(outDir, `${name}.golden`);
  fs.writeFileSync(file, goldenBytes(output));
  console.log(`${file}: ${output.frames.length} frames`);
}
