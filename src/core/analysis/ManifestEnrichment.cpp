#include "core/analysis/ManifestEnrichment.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace tessaly {
namespace {

struct Span {
  double start = 0.0;
  double end = 0.0;
  bool counts = true;  // deleted notes never count
};

double overlap(const Span& a, const Span& b) {
  return std::min(a.end, b.end) - std::max(a.start, b.start);
}

double targetFrequency(const NoteRecord& note) {
  const double cents = numberOr(note.json(), "cents_shift", 0.0);
  return 440.0 * std::pow(2.0, (note.actualMidi() + note.semitoneShift() + cents / 100.0 - 69.0) / 12.0);
}

// For each note, how many counting notes overlap it by more than the
// threshold. Notes are visited in start order, and only those that start
// late enough to reach the note are compared, so dense lists stay cheap.
std::vector<int> overlapCounts(const std::vector<Span>& spans) {
  std::vector<std::size_t> byStart(spans.size());
  std::iota(byStart.begin(), byStart.end(), 0);
  std::sort(byStart.begin(), byStart.end(), [&](auto a, auto b) { return spans[a].start < spans[b].start; });
  double longest = 0.0;
  for (const Span& s : spans) longest = std::max(longest, s.end - s.start);

  std::vector<int> counts(spans.size(), 0);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // A note starting before start_i − longest ends before start_i.
    const double earliest = spans[i].start - longest;
    auto first = std::lower_bound(byStart.begin(), byStart.end(), earliest,
                                  [&](std::size_t j, double t) { return spans[j].start < t; });
    for (auto it = first; it != byStart.end() && spans[*it].start < spans[i].end; ++it) {
      const Span& other = spans[*it];
      if (other.counts && overlap(spans[i], other) > kPolyphonicOverlapSeconds) ++counts[i];
    }
  }
  return counts;
}

}  // namespace

Json enrichManifestWithPolyphonicContext(const NoteList& notes) {
  std::vector<Span> spans;
  spans.reserve(notes.size());
  for (const NoteRecord& note : notes) spans.push_back({note.startTime(), note.endTime(), !note.isDeleted()});
  const std::vector<int> counts = overlapCounts(spans);

  Json manifest = Json::array();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Json entry = notes[i].json();
    if (entry.is_object()) {
      entry["is_poly"] = counts[i] > 1;
      entry["target_freq"] = targetFrequency(notes[i]);
      entry["component_count"] = counts[i];
    }
    manifest.push_back(std::move(entry));
  }
  return manifest;
}

}  // namespace tessaly
