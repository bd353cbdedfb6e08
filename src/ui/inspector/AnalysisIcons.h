#pragma once
// Line icons of the note inspector and the analysis dialogs, drawn in code
// (no image files) in one colour at any size.

#include <QColor>
#include <QIcon>

namespace tessaly {

enum class AnalysisIcon {
  history,     // a clock with an arrow running back round it
  magicWand,   // a wand with a spark
  speaker,     // a speaker with sound waves
  speakerOff,  // a speaker crossed out
  bin,         // a waste bin
  restore,     // an arrow turning back
  analytics,   // three bars in a frame
  palette,     // a painter's palette
  fingerprint  // nested arcs
};

QIcon analysisIcon(AnalysisIcon shape, const QColor& color, int size = 24);

}  // namespace tessaly
