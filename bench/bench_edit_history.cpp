// Cost of one note edit, one undo and the memory the history gains per edit,
// on a large session: 7 stems, 10,000 notes with 40-point contours and
// forensics, 150,000 trace points. NaiveSerialize is what a history of text
// snapshots would pay per edit: the whole session written as JSON.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "GeneratedSession.h"
#include "core/workspace/EditHistory.h"

// GCC cannot see that these replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Live heap bytes, counted by the global allocation functions below.
std::atomic<long long> gLiveBytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  gLiveBytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  gLiveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace tessaly {
namespace {

using bench::generatedSession;
using bench::NullHost;

void editOneNote(TessalyDAWStateBase& state, WorkspaceHost& host, std::size_t index, int shift) {
  registerUndoSnapshot(state, host);
  state.mutableRawNotes()->mutableAt(index).setSemitoneShift(shift);
}

void Edit(benchmark::State& bench) {
  TessalyDAWStateBase state = generatedSession();
  NullHost host;
  const std::size_t stemNotes = state.rawNotes().size();
  std::size_t edits = 0;
  const long long before = gLiveBytes.load();
  for (auto _ : bench) {
    editOneNote(state, host, edits % stemNotes, static_cast<int>(edits % 5) + 1);
    ++edits;
  }
  const double perEdit = static_cast<double>(gLiveBytes.load() - before) / static_cast<double>(edits);
  bench.counters["history_bytes_per_edit"] = perEdit;
  bench.counters["edited_stem_notes"] = static_cast<double>(stemNotes);
}
BENCHMARK(Edit)->Unit(benchmark::kMicrosecond);

void Undo(benchmark::State& bench) {
  TessalyDAWStateBase state = generatedSession();
  NullHost host;
  editOneNote(state, host, 10, 2);
  for (auto _ : bench) {
    undo(state);  // evaluates the dirty mark against the unshared baseline
    bench.PauseTiming();
    redo(state);
    bench.ResumeTiming();
  }
  if (!state.dirtyStems.contains("vocals")) bench.SkipWithError("the edit should leave the stem dirty");
}
BENCHMARK(Undo)->Unit(benchmark::kMicrosecond);

void NaiveSerialize(benchmark::State& bench) {
  const TessalyDAWStateBase state = generatedSession();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const std::string notes = toJson(state.allStemsNotes).dump();
    const std::string traces = toJson(state.allStemsContinuousXray).dump();
    bytes = notes.size() + traces.size();
    benchmark::DoNotOptimize(bytes);
  }
  bench.counters["snapshot_text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(NaiveSerialize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
