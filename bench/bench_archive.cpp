// Project archives of a 10-stem, 5-minute project (ten ~5 MB stems, a ~5 MB
// original mix and the large generated session as project.json): our save
// and load against `zip -0` and `unzip` of the same files, timed in the same
// iteration. The time reported is ours; `ratio_vs_zip` is our total time over
// theirs (target: at most 1.3). The document's encoding and decoding are
// measured apart (EncodeDocument, DecodeDocument): the archive programs have
// no such step.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "GeneratedSession.h"
#include "app/project/ProjectArchive.h"
#include "core/persistence/ProjectDocument.h"

// Passed to posix_spawnp so the child programs inherit this process's environment.
extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBenchStems = 10;
constexpr std::size_t kStemBytes = 5'000'000;  // about 5 minutes of OGG Vorbis

// The project's files on disk, generated once.
struct Project {
  fs::path folder;
  std::string documentText;
  std::vector<ArchiveFile> files;  // original mix, then the stems
  std::vector<std::string> zipArguments;
};

void writeRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  // Whole 8-byte words only, so a size that is not a multiple of 8 is rounded down; 5,000,000
  // gives exactly 625,000 words.
  std::vector<std::uint64_t> words(size / 8);
  for (auto& w : words) w = rng();  // audio does not compress
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
}

// The first call writes eleven 5 MB files and the document; later calls return the same object.
// Benchmarks that need the files call it before their timed loop, so this work is not measured.
const Project& project() {
  static const Project p = [] {
    Project out;
    out.folder = fs::temp_directory_path() / "tessaly-bench-archive";
    // Clears what an earlier run left, as the folder name is fixed.
    fs::remove_all(out.folder);
    fs::create_directories(out.folder / "src");
    std::mt19937_64 rng(7);
    TessalyDAWStateBase session = bench::generatedSession();
    out.documentText = encodeProjectDocument(takeProjectDocument(session));
    std::ofstream(out.folder / "src/project.json", std::ios::binary) << out.documentText;
    writeRandomFile(out.folder / "src/original_audio.dat", kStemBytes, rng);
    out.files.push_back({"original_audio.dat", (out.folder / "src/original_audio.dat").string()});
    for (int i = 0; i < kBenchStems; ++i) {
      const std::string name = "stem" + std::to_string(i) + ".ogg";
      writeRandomFile(out.folder / "src" / name, kStemBytes, rng);
      out.files.push_back({name, (out.folder / "src" / name).string()});
    }
    // The first entry is the program name, which run() looks up on the PATH. -0 stores without
    // compressing, and -j drops the folders so entries have bare names like those in `files`.
    out.zipArguments = {"zip",
                        "-q",
                        "-0",
                        "-j",
                        (out.folder / "theirs.zip").string(),
                        (out.folder / "src/project.json").string()};
    for (const ArchiveFile& f : out.files) out.zipArguments.push_back(f.path);
    return out;
  }();
  return p;
}

// Runs a program to its end; true when it exited with 0.
bool run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which outlive the call; posix_spawnp wants
  // them non-const and ended by a null.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A missing program may be reported here or only as exit status 127 from the child, which the
  // last line turns into false.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Uses a steady clock, so changes to the system time cannot skew a result. What `f` returns is
// dropped, so the callers' lambdas report failures through `state`.
template <class F>
double secondsOf(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void SaveVersusZip(benchmark::State& state) {
  const Project& p = project();
  const std::string ours = (p.folder / "ours.tsp").string();
  double oursTotal = 0, theirsTotal = 0;
  for (auto _ : state) {
    // zip updates an archive that already exists, so the old one is removed first, outside both
    // timings.
    fs::remove(p.folder / "theirs.zip");
    const double theirs = secondsOf([&] {
      if (!run(p.zipArguments)) state.SkipWithError("zip failed (is it installed?)");
    });
    const double mine = secondsOf([&] {
      if (!writeProjectArchive(ours, p.documentText, p.files)) state.SkipWithError("save failed");
    });
    // Only our time goes to the framework; theirs is kept for the ratio.
    state.SetIterationTime(mine);
    oursTotal += mine;
    theirsTotal += theirs;
  }
  // A ratio of totals, so longer iterations weigh more: 100/100 ms and 300/200 ms give 400/300 =
  // 1.33, not the mean 1.25.
  state.counters["ratio_vs_zip"] = oursTotal / theirsTotal;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(ours)) / 1e6;
}
// With manual time, the 3 seconds count our saves only, so the benchmark runs longer than that on
// the clock.
BENCHMARK(SaveVersusZip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void LoadVersusUnzip(benchmark::State& state) {
  const Project& p = project();
  const std::string ours = (p.folder / "ours.tsp").string();
  // Written here so that this benchmark also works when run alone. Both sides then unpack this
  // same archive, so it must be one that unzip can read.
  if (!writeProjectArchive(ours, p.documentText, p.files)) return state.SkipWithError("save failed");
  const fs::path oursOut = p.folder / "ours-out";
  const fs::path theirsOut = p.folder / "theirs-out";
  double oursTotal = 0, theirsTotal = 0;
  for (auto _ : state) {
    fs::remove_all(oursOut);
    fs::remove_all(theirsOut);
    // Only our folder is made beforehand; unzip creates its own target.
    fs::create_directories(oursOut);
    const double theirs = secondsOf([&] {
      if (!run({"unzip", "-q", "-o", ours, "-d", theirsOut.string()})) state.SkipWithError("unzip failed");
    });
    const double mine = secondsOf([&] {
      // The result lives inside the lambda, so releasing it counts towards our time.
      auto unpacked = unpackProjectArchive(ours, oursOut.string());
      if (!unpacked) state.SkipWithError(unpacked.error().c_str());
      benchmark::DoNotOptimize(unpacked);
    });
    state.SetIterationTime(mine);
    oursTotal += mine;
    theirsTotal += theirs;
  }
  state.counters["ratio_vs_zip"] = oursTotal / theirsTotal;
}
BENCHMARK(LoadVersusUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void EncodeDocument(benchmark::State& state) {
  const TessalyDAWStateBase session = bench::generatedSession();
  // Times taking the document from the session as well as encoding it.
  for (auto _ : state) benchmark::DoNotOptimize(encodeProjectDocument(takeProjectDocument(session)));
  // Called after the loop, so building the project's files is not timed.
  state.counters["document_MB"] = static_cast<double>(project().documentText.size()) / 1e6;
}
BENCHMARK(EncodeDocument)->Unit(benchmark::kMillisecond);

void DecodeDocument(benchmark::State& state) {
  // Fetched before the loop, so the iterations time decoding alone.
  const std::string& text = project().documentText;
  for (auto _ : state) benchmark::DoNotOptimize(decodeProjectDocument(text));
}
BENCHMARK(DecodeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
