#pragma once
// The text outputs of an analysis: the notes as JSON and CSV, a pitch trace
// as CSV. Pure.

#include <QByteArray>
#include <string>
#include <vector>

#include "core/records/ContourPoint.h"
#include "core/records/NoteList.h"

namespace tessaly::cli {

// {"source_file", "song_duration", "all_stems_notes": {stem: [note records]}}
// for the given stems, in that order.
QByteArray notesJson(const std::string& sourceFile, double songDuration, const StemNotesMap& notes,
                     const std::vector<std::string>& stems);

// "stem,start,end,midi,cents,amplitude": one row per note that sounds (muted
// and deleted notes are left out, as in the MIDI file). Times in seconds;
// `midi` is the nearest key of the edited pitch and `cents` the deviation
// from it (-50..50).
QByteArray notesCsv(const StemNotesMap& notes, const std::vector<std::string>& stems);

// "time,midi,hz": one row per point of the trace (seconds, fractional MIDI,
// frequency).
QByteArray pitchTraceCsv(const ContourTrace& trace);

}  // namespace tessaly::cli
