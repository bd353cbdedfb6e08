#include "server/analysis/StemAnalysis.h"

#include <algorithm>
#include <cmath>

#include "server/analysis/DrumHits.h"
#include "server/analysis/DrumKit.h"
#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/OctaveGuard.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

// Drawn as a short blob on the timeline; the length carries no meaning.
constexpr double kDrumHitSeconds = 0.1;

nlohmann::ordered_json noteRecord(const DetectedNote& note) {
  nlohmann::ordered_json record;
  record["start_time"] = note.startTime;
  record["end_time"] = note.endTime;
  record["actual_midi"] = note.midi;
  record["amplitude"] = note.amplitude;
  return record;
}

nlohmann::ordered_json drumHitRecord(const DrumHit& hit) {
  nlohmann::ordered_json record;
  record["start_time"] = hit.time;
  record["end_time"] = hit.time + kDrumHitSeconds;
  record["actual_midi"] = hit.row;
  record["amplitude"] = hit.amplitude;
  record["type"] = "drum_hit";
  return record;
}

}  // namespace

bool isDrumStem(const std::string& stemKey) {
  return stemKey.rfind("drums", 0) == 0 || isDrumKitPiece(stemKey);
}

bool isBassStem(const std::string& stemKey) {
  return stemKey.rfind("bass", 0) == 0;
}

PitchTrackerOptions pitchOptionsFor(const std::string& stemKey) {
  PitchTrackerOptions options;
  options.sampleRate = kAnalysisRate;
  if (isBassStem(stemKey)) {
    // Down to B0 (31 Hz); the summed window spans more than a period of it.
    options.minHz = 30.0;
    options.maxHz = 420.0;
    options.window = 1024;
  }
  return options;
}

namespace {

// The stem's pitch track with each stretch that a note's spectrum shows to
// be an octave or a shared period off moved onto the note.
PitchTrack checkedTrack(const MonoSignal& mono, const PitchTrackerOptions& options,
                        const ProgressCallback& progress) {
  PitchTrack track = trackPitch(mono.samples, options, progress);
  correctTrackOctaves(track, mono, hzToMidi(options.minHz), hzToMidi(options.maxHz));
  return track;
}

}  // namespace

PitchTrack trackStemPitch(const audio::DecodedAudio& audio, const std::string& stemKey,
                          const ProgressCallback& progress) {
  return checkedTrack(mixDownTo(audio, kAnalysisRate), pitchOptionsFor(stemKey), progress);
}

StemAnalysis analyseStem(const std::string& stemKey, const audio::DecodedAudio& audio,
                         const ProgressCallback& progress) {
  StemAnalysis analysis;
  const MonoSignal mono = mixDownTo(audio, kAnalysisRate);
  analysis.duration = mono.duration();
  analysis.envelope = rmsEnvelope(mono, 10);
  if (isDrumStem(stemKey)) {
    for (const DrumHit& hit : detectDrumHits(mono)) analysis.notes.push_back(drumHitRecord(hit));
    if (progress) progress(1.0);
    return analysis;
  }
  const PitchTrackerOptions pitchOptions = pitchOptionsFor(stemKey);
  const PitchTrack track = checkedTrack(mono, pitchOptions, progress);
  SegmenterOptions segmenterOptions;
  segmenterOptions.minMidi = hzToMidi(pitchOptions.minHz);
  segmenterOptions.maxMidi = hzToMidi(pitchOptions.maxHz);
  // The track's octaves were checked note by note already; checking the
  // segmented notes again over other spans could move a note off the trace
  // it was read from, and X-Ray would then disagree with the note.
  segmenterOptions.checkOctaves = false;
  if (isBassStem(stemKey)) {
    // A bass note's level dies away and climbs again when it is plucked anew.
    segmenterOptions.dipRatio = 2.0;
    // A bass note shorter than 100 ms is a fragment (a chord note leaking
    // into the stem, the slide into a note), not a note that was plucked.
    segmenterOptions.minNoteSeconds = 0.1;
    // A plucked low note's pitch takes longer to settle than a lead's: a
    // reading up to 300 ms long that runs into a note over an octave away
    // is that note's attack.
    segmenterOptions.blipSeconds = 0.3;
    // A new pitch with no pluck (an onset at least this strong) is the
    // note's tail drifting, not a note.
    segmenterOptions.joinWithoutAttackStrength = 2.5;
  } else {
    // A breath or a bow re-attacks a lead's note lifting the level only a
    // little over the tail it interrupts, or climbing out of the valley its
    // tail leaves; a smaller lift is a tremolo. Slow attacks start where
    // the climb does.
    segmenterOptions.splitRise = 1.3;
    segmenterOptions.valleyRatio = 2.0;
    segmenterOptions.attackFromValley = true;
  }
  for (const DetectedNote& note : segmentNotes(track, mono, segmenterOptions))
    analysis.notes.push_back(noteRecord(note));
  return analysis;
}

}  // namespace tessaly::server::analysis
