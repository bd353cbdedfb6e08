#pragma once
// The Tonegraph: a stem's pitch graph as an SVG file, either the whole take
// or the time range the timeline showed. Caller's thread.

#include <string>

#include "core/records/NoteList.h"
#include "core/util/Result.h"
#include "server/reports/PitchGraphLayout.h"

namespace tessaly::server::reports {

struct TonegraphRange {
  double startTime = 0.0;  // seconds
  double endTime = 0.0;    // seconds, above startTime
};

// The page size and plot area for `notes` over `range`: 120 px per second
// (the page between 800 and 12000 px wide) and 14 px per semitone.
PitchGraphLayout tonegraphLayout(const NoteList& notes, const TonegraphRange& range);
double tonegraphPageWidth(const PitchGraphLayout& layout);
double tonegraphPageHeight(const PitchGraphLayout& layout);

// The SVG file's text.
Result<std::string> renderTonegraphSvg(const NoteList& notes, const TonegraphRange& range);

}  // namespace tessaly::server::reports
