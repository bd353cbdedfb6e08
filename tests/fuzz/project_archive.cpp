// A project archive (.tsp) as "Load Project" opens it: unpacked from memory
// and from a file into a documents folder, then its "project.json" decoded.
// Whatever the archive holds, every file the unpack reports lies directly in
// the folder, and after a refused unpack (or once removed) none is left.
//
// An input that starts with "PK" is taken as the archive itself. Any other
// input describes one (entry names, contents, stored or deflated), which is
// written with libzip first: mutating raw ZIP bytes rarely gets past the
// checksums, so this way the reader's own checks see well-formed archives
// with every kind of name and size.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Writes the archive an input describes to `path`; its bytes.
tessaly::Bytes buildArchive(const std::uint8_t* data, std::size_t size, const fs::path& path) {
  FuzzedDataProvider input(data, size);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) tessaly::fuzz::fail("libzip cannot create " + path.string());
  std::vector<std::string> contents;  // libzip reads them when the archive closes
  contents.reserve(16);
  while (input.remaining_bytes() > 0 && contents.size() < 16) {
    const std::string name = input.ConsumeRandomLengthString(64);
    const bool deflate = input.ConsumeBool();
    contents.push_back(input.ConsumeRandomLengthString(4096));
    zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      continue;  // a name libzip itself refuses (empty, or a duplicate)
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  return tessaly::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  Scratch& s = scratch();
  const bool raw = size >= 2 && data[0] == 'P' && data[1] == 'K';
  const Bytes bytes = raw ? Bytes(data, data + size) : buildArchive(data, size, s.archive);
  if (auto inMemory = unpackProjectArchiveBytes(bytes, fuzzLimits())) {
    fuzz::check(inMemory->writtenFiles.empty(), "an in-memory unpack wrote files");
    decodeDocument(*inMemory);
  }

  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
