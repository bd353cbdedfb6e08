// The published model run by its own JavaScript inference on the
// pure-JavaScript TensorFlow backend (nothing native is loaded).
import fs from 'node:fs';
import path from 'node:path';
import * as tf from '@tensorflow/tfjs';
import { BasicPitch } from '@spotify/basic-pitch';

// MODEL_DIR holds model.json and its shard as scripts/setup installs them.
export async function openModel(modelDir) {
  await tf.setBackend('cpu');
  const json = JSON.parse(fs.readFileSync(path.join(modelDir, 'model.json'), 'utf8'));
  const weightData = new Uint8Array(fs.readFileSync(path.join(modelDir, json.weightsManifest[0].paths[0]))).buffer;
  return new BasicPitch(tf.loadGraphModel({
    load: async () => ({
      modelTopology: json.modelTopology,
      format: json.format,
      generatedBy: json.generatedBy,
      convertedBy: json.convertedBy,
      signature: json.signature,
      weightSpecs: json.weightsManifest[0].weights,
      weightData,
    }),
  }));
}

// Mono samples at 22,050 Hz → { frames, onsets, contours }, one row per frame.
export async function infer(basicPitch, samples) {
  const frames = [], onsets = [], contours = [];
  await basicPitch.evaluateModel(samples, (f, o, c) => {
    frames.push(...f);
    onsets.push(...o);
    contours.push(...c);
  }, () => {});
  return { frames, onsets, contours };
}
