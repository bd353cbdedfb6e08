#pragma once
// The key strip at the timeline's left edge: a key per row (drum rows
// alternate dark greys), keys lit in the deviation colour of the notes under
// the playhead or being dragged, and note or drum names.
//
// Pure: a snapshot and a QPainter. Rows as the note lane: row top of p at
// (maxMidi − p) × zoomY. UI thread only.

#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "core/timeline/DisplayNotes.h"

namespace tessaly {

struct PianoKeysSnapshot {
  int minMidi = 36;
  int maxMidi = 84;
  double zoomY = 8.0;
  bool isDrumTrack = false;
  double playheadTime = 0.0;  // seconds
  SharedDisplayNotes displayNotes;
  std::optional<int> draggedIndex;
  SharedNoteIndex noteIndex;  // of displayNotes; null: every note is looked at
};

class PianoKeysPainter {
 public:
  explicit PianoKeysPainter(PianoKeysSnapshot snapshot) : s_(std::move(snapshot)) {}

  void paint(QPainter& painter, const QSizeF& size, const QRectF& visible) const;
  void paint(QPainter& painter, const QSizeF& size) const {
    paint(painter, size, QRectF(QPointF(0, 0), size));
  }
  bool shouldRepaint(const PianoKeysPainter& old) const;

 private:
  PianoKeysSnapshot s_;
};

// The name a drum row carries on the "drums" key strip ("KICK" for 36…), or
// an empty string for rows without one.
QString drumRowName(int midi);

}  // namespace tessaly
