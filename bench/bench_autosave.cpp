// The autosave's two halves on the large session: the copy taken on the UI
// thread (UiThreadCopy, target under 2 ms) and the worker's JSON encoding and
// atomic write (WorkerEncodeWrite).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "GeneratedSession.h"
#include "core/persistence/Autosave.h"

namespace tessaly {
namespace {

void UiThreadCopy(benchmark::State& state) {
  const TessalyDAWStateBase session = bench::generatedSession();
  for (auto _ : state) {
    AutosaveSnapshot snapshot = takeAutosaveSnapshot(session);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(UiThreadCopy)->Unit(benchmark::kMicrosecond);

void WorkerEncodeWrite(benchmark::State& state) {
  TessalyDAWStateBase session = bench::generatedSession();
  session.taskId = "task";
  const AutosaveSnapshot snapshot = takeAutosaveSnapshot(session);
  const auto folder = std::filesystem::temp_directory_path() / "tessaly-bench-autosave";
  std::filesystem::create_directories(folder);
  const auto target = folder / kAutosaveFileName;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = encodeAutosave(snapshot, "2026-12-15T03:00:00.000");
    const auto temporary = folder / "tessaly_autosave.json.tmp";  // written aside, then renamed over
    std::ofstream(temporary, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    std::filesystem::rename(temporary, target);
    bytes = text.size();
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(folder);
}
BENCHMARK(WorkerEncodeWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
