#pragma once
// Turns a pitch track into notes: voiced runs are cut where the pitch, once
// vibrato is averaged out, moves to a new steady level, and where an attack
// (OnsetDetector.h) re-strikes the note; each note then starts on the attack
// nearest before the pitch settled, takes the median pitch of its voiced
// frames and a loudness from its RMS. Pure, any thread.

#include <vector>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {

struct DetectedNote {
  double startTime = 0.0;  // seconds
  double endTime = 0.0;    // seconds
  double midi = 0.0;       // median of the voiced frames, fractional
  double amplitude = 0.0;  // 0..1, see amplitudeFromRms
};

struct SegmenterOptions {
  int bridgeFrames = 4;            // unvoiced gaps this short do not end a note
  double smoothingSeconds = 0.15;  // averaging window that removes 5-7 Hz vibrato
  double steadySemitones = 0.5;    // smoothed pitch moving less than this over the probe is steady
  double probeSeconds = 0.045;     // half the distance over which steadiness is judged
  double sameNoteSemitones = 0.6;  // neighbouring steady parts closer than this are one note
  double minNoteSeconds = 0.06;
  double splitStrength = 1.3;       // an attack at least this strong inside a note starts a new one,
  double splitRise = 1.2;           // when the level after it is this many times the level before
  double splitGuardSeconds = 0.09;  // and it is this long after the note's own attack
  double snapStrength = 1.0;        // an attack this strong near a note's start moves the start onto it
  double snapBeforeSeconds = 0.12;  // how far before the pitch-based start the attack may lie
  double snapAfterSeconds = 0.04;   // and how far after
  // An attack may also split a note when the level climbs out of a valley
  // around it, this many times deep on both sides (a note played again
  // after a short rest on a sustained instrument); 0 turns it off.
  double valleyRatio = 0.0;
  bool dropReleases = true;       // an onset where the level only falls is no attack
  bool attackFromValley = false;  // a slow attack starts where the level climbs out of a valley before it
  bool useOnsets = true;
  // A valley in the level this many times (6 dB) below the loudest level
  // within dipSideSeconds on each side starts a new note; 0 turns it off.
  // Plucked strings die away and are plucked again, so their valleys are
  // re-attacks; a sustained lead's level wavers by as much with no new note.
  double dipRatio = 0.0;
  double dipSideSeconds = 0.1;
  double dipValleySeconds = 0.03;  // the valley is the lowest level within this much each side
  double dipWindowSeconds = 0.02;  // the level is the RMS over this much around each frame
  double blipSeconds = 0.15;       // a note this short running into one over an octave away is its attack
  // A note running straight into the one before at a new pitch with no
  // onset this strong near its start is that note's drifting tail and joins
  // it (every bass note is plucked); 0 turns it off.
  double joinWithoutAttackStrength = 0.0;
  bool checkOctaves = true;  // each note's pitch is checked against its spectrum (OctaveGuard.h)
  double minMidi = 0.0;      // the compass an octave check may move a note within
  double maxMidi = 127.0;
};

std::vector<DetectedNote> segmentNotes(const PitchTrack& track, const MonoSignal& signal,
                                       const SegmenterOptions& options = {});

}  // namespace tessaly::server::analysis
