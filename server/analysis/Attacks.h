#pragma once
// Which onsets (OnsetDetector.h) are a note's attack, judged by the level
// around them, and where each attack really begins. Pure, any thread.

#include <vector>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/OnsetDetector.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {

struct Attack {
  double time = 0.0;      // seconds: where the attack begins
  double strength = 0.0;  // the onset's
  bool splits = false;    // strong and lifting enough to start a new note inside one
};

// The onsets that are attacks, in time order: the level rises after them,
// or climbs out of a valley (`options.valleyRatio`); an onset where the
// level only falls is a release and is dropped (`options.dropReleases`).
// With `options.attackFromValley` a slow attack starts where the level
// begins to climb, not where its flux peaked.
std::vector<Attack> attacksOf(const std::vector<Onset>& onsets, const MonoSignal& signal,
                              const SegmenterOptions& options);

}  // namespace tessaly::server::analysis
