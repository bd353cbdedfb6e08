/*
 * Formats note lists and pitch traces as complete in-memory documents, leaving the writing to the
 * caller. The JSON passes on each stem's whole list, while the CSV keeps only sounding notes and
 * folds their shifts into one pitch. Numeric columns go through formatted, and the stem name is
 * added apart through csvField, so its length is not bound by the line buffer.
 */
#include "cli/NoteTables.h"

#include <cmath>
#include <cstdio>

namespace tessaly::cli {
namespace {

QByteArray formatted(const char* format, auto... values) {
  char line[160];
  // snprintf returns the length the full text would have had, so it is capped at the 159
  // characters that fit; a negative result gives an empty array.
  const int n = std::snprintf(line, sizeof line, format, values...);
  return QByteArray(line, n < 0 ? 0 : std::min<int>(n, sizeof line - 1));
}

// CSV field for a stem key: quoted when it holds a comma or a quote.
QByteArray csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return QByteArray::fromStdString(text);
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return QByteArray::fromStdString(quoted + "\"");
}

double midiToHz(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

}  // namespace

QByteArray notesJson(const std::string& sourceFile, double songDuration, const StemNotesMap& notes,
                     const std::vector<std::string>& stems) {
  Json all = Json::object();
  for (const std::string& stem : stems) {
    const NoteList* list = notes.find(stem);
    // A stem without a note list still gets its key, with an empty array; notesCsv skips it.
    all[stem] = list ? toJson(*list) : Json::array();
  }
  const Json document = {
      {"source_file", sourceFile}, {"song_duration", songDuration}, {"all_stems_notes", std::move(all)}};
  return QByteArray::fromStdString(document.dump(2) + "\n");
}

QByteArray notesCsv(const StemNotesMap& notes, const std::vector<std::string>& stems) {
  QByteArray csv = "stem,start,end,midi,cents,amplitude\n";
  for (const std::string& stem : stems) {
    const NoteList* list = notes.find(stem);
    if (!list) continue;
    for (const NoteRecord& note : *list) {
      if (note.isMuted() || note.isDeleted()) continue;
      // An actual pitch of 60.3 shifted by 2 semitones and 40 cents gives 62.7: key 63 and -30.0
      // cents.
      const double pitch = note.actualMidi() + note.semitoneShift() + note.centsShift() / 100.0;
      const double key = std::round(pitch);
      csv += csvField(stem) + formatted(",%.4f,%.4f,%d,%.1f,%.4f\n", note.startTime(), note.endTime(),
                                        static_cast<int>(key), (pitch - key) * 100.0, note.amplitude());
    }
  }
  return csv;
}

QByteArray pitchTraceCsv(const ContourTrace& trace) {
  QByteArray csv = "time,midi,hz\n";
  for (const ContourPoint& point : trace)
    csv += formatted("%.4f,%.4f,%.3f\n", point.time, point.pitch, midiToHz(point.pitch));
  return csv;
}

}  // namespace tessaly::cli
