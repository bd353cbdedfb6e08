/*
 * Answers questions about the session that need more than reading a field: the active stem's notes
 * and trace, its pitch axis, the mixer state of a key and whether long work is running. Read
 * access falls back to shared empty objects, while write access goes through the map's
 * clone-on-write so that snapshots keep their contents. Mixer lookups create missing entries,
 * which is why they are not const.
 */
#include "core/workspace/TessalyDAWStateBase.h"

#include "core/mixing/MixingRules.h"

namespace tessaly {

const std::vector<std::string>& standardStemCatalog() {
  // The order matters beyond the selector: meterBridgeKeys sorts its chips by position in this
  // list.
  static const std::vector<std::string> keys = {"vocals", "instrumental", "drums", "bass",
                                                "guitar", "piano",        "other"};
  return keys;
}

const std::vector<std::string>& orchestralStemCatalog() {
  static const std::vector<std::string> keys = {"violin", "cello",      "contrabass", "flute",
                                                "oboe",   "bassoon",    "trumpet",    "trombone",
                                                "tuba",   "percussion", "orchestral"};
  return keys;
}

const std::vector<std::string>& forensicStemCatalog() {
  static const std::vector<std::string> keys = {"forensic_id"};
  return keys;
}

// These four entries get plain defaults, so the muted start in getChannelState reaches
// "instrumental" and "synth" only when their entry is missing.
TessalyDAWStateBase::TessalyDAWStateBase() : markers(defaultMarkers()) {
  for (const char* key : {"master", "synth", "vocals", "instrumental"}) mixerState.set(key, ChannelState{});
}

const NoteList& TessalyDAWStateBase::rawNotes() const {
  static const NoteList kEmpty;
  if (activeStem.empty()) return kEmpty;
  const NoteList* notes = allStemsNotes.find(activeStem);
  return notes ? *notes : kEmpty;
}

NoteList* TessalyDAWStateBase::mutableRawNotes() {
  // Checked first because mutableValue would create an empty list for an absent stem.
  if (activeStem.empty() || !allStemsNotes.contains(activeStem)) return nullptr;
  // Take this pointer after registerUndoSnapshot, not before: a snapshot shares the list, and
  // writing through an older pointer would change the history entry too.
  return &allStemsNotes.mutableValue(activeStem);
}

const ContourTrace& TessalyDAWStateBase::continuousXray() const {
  static const ContourTrace kEmpty;
  if (activeStem.empty()) return kEmpty;
  const ContourTrace* trace = allStemsContinuousXray.find(activeStem);
  return trace ? *trace : kEmpty;
}

MidiRange pitchAxisRange(const std::string& stemKey) {
  if (stemKey == "bass" || stemKey == "contrabass" || stemKey == "tuba") return {21, 72};
  if (stemKey == "violin" || stemKey == "flute") return {55, 108};
  if (stemKey == "piano" || stemKey == "original") return {21, 108};
  return {36, 84};
}

MidiRange timelinePitchAxisRange(const std::string& stemKey) {
  if (stemKey == "drums") return {35, 59};
  return pitchAxisRange(stemKey);
}

int TessalyDAWStateBase::maxMidi() const {
  return pitchAxisRange(activeStem).max;
}
int TessalyDAWStateBase::minMidi() const {
  return pitchAxisRange(activeStem).min;
}
int TessalyDAWStateBase::timelineMaxMidi() const {
  return timelinePitchAxisRange(activeStem).max;
}
int TessalyDAWStateBase::timelineMinMidi() const {
  return timelinePitchAxisRange(activeStem).min;
}

std::vector<std::string> TessalyDAWStateBase::getStemsWithXray() const {
  std::vector<std::string> stems;
  allStemsNotes.forEach([&](const std::string& key, const NoteList& notes) {
    for (const NoteRecord& note : notes) {
      if (note.json().is_object() && note.contour()) {
        stems.push_back(key);
        // Leaves only the callback for this stem, so a stem is listed once however many of its
        // notes have a contour.
        return;
      }
    }
  });
  return stems;
}

// The reference points into the map's vector, so creating or erasing another key can invalidate
// it.
ChannelState& TessalyDAWStateBase::getChannelState(const std::string& key) {
  if (!meterLevels.contains(key)) meterLevels.set(key, 0.0);
  if (ChannelState* existing = mixerState.find(key)) return *existing;
  ChannelState created;
  created.isMuted = (key == "instrumental" || key == "synth" || key == "original");
  mixerState.set(key, created);
  return *mixerState.find(key);
}

double TessalyDAWStateBase::getEffectiveVolume(const std::string& key) {
  // Held as copies because the lookup of "drums" below may add an entry and move the stored ones.
  const ChannelState track = getChannelState(key);
  // A key that is not a drum piece, "vocals" for instance, is given a default bus in place of the
  // real drums state.
  const ChannelState drumsBus = isDrumMember(key) ? getChannelState("drums") : ChannelState{};
  return effectiveVolume(key, track, drumsBus, soloedStems);
}

bool TessalyDAWStateBase::isBusy() const {
  return isProcessing || isRendering || isExporting || isSynthBusy || isXrayProcessing || isUploading;
}

}  // namespace tessaly
