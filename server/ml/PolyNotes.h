#pragma once
// Notes from the transcription model's posteriorgrams (PolyphonicModel.h):
//
//  1. Every onset peak (a local maximum in time of a key's onset likelihood
//     at or above onsetThreshold) starts a note. Peaks are taken latest
//     first; each note runs while the key's note likelihood stays at or above
//     frameThreshold, bridging dips of up to toleranceFrames, and stops where
//     a later note of the key already sounds.
//  2. Then the strongest remaining note frames (at or above onsetThreshold)
//     that no onset explained seed notes of their own, grown both ways by the
//     same rule: sustained or softly started notes.
//  Each note claims its frames and those of the keys beside it, so a note is
//  not found twice. Notes shorter than minFrames are dropped, and so are
//  notes that are only upper partials of a louder note starting with them
//  (a twelfth, two octaves… above, or a much weaker octave).
//
// Each note's pitch bend is read per frame from the contour map: the peak
// of the bins within a semitone and a third of the key, placed between bins
// by a parabola, in cents from the key. Pure, any thread.

#include <vector>

#include <nlohmann/json.hpp>

#include "server/ml/PolyphonicModel.h"

namespace tessaly::server::ml {

struct PolyNoteOptions {
  float onsetThreshold = 0.5f;
  float frameThreshold = 0.3f;
  int minFrames = 11;        // about 0.13 s
  int toleranceFrames = 11;  // a dip this long (frames) does not end a note
  bool notesWithoutOnsets = true;
  bool dropHarmonics = true;    // see isHarmonicOf in PolyNotes.cpp
  int harmonicStartFrames = 4;  // a partial's note starts this close to its note's
};

struct PolyNote {
  int startFrame = 0;
  int endFrame = 0;               // exclusive
  int midi = 0;                   // the key
  double amplitude = 0.0;         // mean note likelihood over the note, 0..1
  std::vector<double> bendCents;  // one per frame of the note, from the key
};

// Ordered by start, then pitch.
std::vector<PolyNote> createNotes(const Posteriorgrams& model, const PolyNoteOptions& options = {});

// Note records: "start_time", "end_time", "actual_midi" (the key moved by
// the note's median bend), "amplitude", and "pitch_bends" (cents from
// round(actual_midi), one per model frame of 256 samples over the note).
nlohmann::ordered_json noteRecords(const std::vector<PolyNote>& notes, const Posteriorgrams& model);

}  // namespace tessaly::server::ml
