// A project archive (.tsp) as "Load Project" opens it: unpacked from memory
// and from a file into a documents folder, then its "project.json" decoded.
// Whatever the archive holds, every file the unpack reports lies directly in
// the folder, and after a refused unpack (or once removed) none is left.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "app/project/ProjectArchive.h"
#include "core/persistence/ProjectDocument.h"

namespace {

namespace fs = std::filesystem;

// Small bounds, so that a crafted size is refused rather than allocated
// (the real limits are checked the same way, only larger).
tessaly::UnpackLimits fuzzLimits() {
  tessaly::UnpackLimits limits;
  limits.maxEntries = 256;
  limits.maxTotalBytes = std::uint64_t{64} << 20;
  limits.maxInMemoryBytes = std::uint64_t{64} << 20;
  return limits;
}

// One scratch folder per process, holding the archive file and the
// documents folder; removed at exit.
struct Scratch {
  fs::path root;
  fs::path archive;
  fs::path documents;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-fuzz-archive-XXXXXX").string();
    if (!mkdtemp(pattern.data())) tessaly::fuzz::fail("cannot make a scratch folder");
    root = pattern;
    archive = root / "input.tsp";
    documents = root / "documents";
    fs::create_directories(documents);
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool folderIsEmpty(const fs::path& folder) {
  return fs::directory_iterator(folder) == fs::directory_iterator();
}

void decodeDocument(const tessaly::UnpackedProject& unpacked) {
  if (unpacked.documentText) (void)tessaly::decodeProjectDocument(*unpacked.documentText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const Bytes bytes(data, data + size);
  if (auto inMemory = unpackProjectArchiveBytes(bytes, fuzzLimits())) {
    fuzz::check(inMemory->writtenFiles.empty(), "an in-memory unpack wrote files");
    decodeDocument(*inMemory);
  }

  Scratch& s = scratch();
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto onDisk = unpackProjectArchive(s.archive.string(), s.documents.string(), fuzzLimits());
  if (onDisk) {
    for (const std::string& path : onDisk->writtenFiles)
      fuzz::check(fs::path(path).parent_path() == s.documents,
                  "an unpacked file lies outside the folder: " + path);
    decodeDocument(*onDisk);
    removeUnpackedFiles(*onDisk);
  }
  fuzz::check(folderIsEmpty(s.documents), "files are left in the documents folder after the unpack");
  return 0;
}
