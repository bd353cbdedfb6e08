// The published inference and its own note making on the pieces bench_poly
// writes (TESSALY_POLY_PIECES=DIR build/bin/bench_poly leaves DIR/NAME.f32,
// mono float32 at 22,050 Hz): writes DIR/NAME.node.notes ("start end midi"
// per line), which bench_poly then scores beside its own notes.
//
//   node notes.mjs DIR [MODEL_DIR]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addPitchBendsToNoteEvents, noteFramesToTime, outputToNotesPoly } from '@spotify/basic-pitch';
import { infer, openModel } from './model.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = path.resolve(process.argv[2]);
const modelDir = path.resolve(process.argv[3] ?? path.join(here, '../../build/bin/models/basic-pitch'));
const basicPitch = await openModel(modelDir);
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.f32')).sort()) {
  const bytes = fs.readFileSync(path.join(dir, file));
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const { frames, onsets, contours } = await infer(basicPitch, samples);
  // The thresholds and minimum length bench_poly's notes use: 0.5, 0.3, 11 frames.
  const notes = noteFramesToTime(addPitchBendsToNoteEvents(contours, outputToNotesPoly(frames, onsets, 0.5, 0.3, 11)));
  const lines = notes.map((n) => `${n.startTimeSeconds} ${n.startTimeSeconds + n.durationSeconds} ${n.pitchMidi}`);
  fs.writeFileSync(path.join(dir, file.replace(/\.f32$/, '.node.notes')), lines.join('\n') + '\n');
  console.log(`${file}: ${notes.length} notes`);
}
