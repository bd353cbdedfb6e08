// Writing project and stems archives with libzip.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/project/ProjectArchive.h"
#include "app/project/ZipSupport.h"
#include "core/io/AtomicFile.h"
#include "core/persistence/ProjectNames.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using zipsupport::ZipHandle;

// Deflated entries (the project document, stems-archive audio) use the
// fastest level: a large session's JSON still shrinks about threefold, and a
// save stays as quick as storing the files (level 6 made saving a large
// project three times slower for a tenth smaller archive).
constexpr zip_uint32_t kDocumentDeflateLevel = 1;

Result<bool> checkReadable(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return Error{"cannot read " + path + ": no such file"};
  return true;
}

Result<bool> addEntry(zip_t* archive, const std::string& name, zip_source_t* source, zip_int32_t method) {
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return Error{"cannot add " + name + ": " + zip_strerror(archive)};
  }
  const zip_uint32_t level = method == ZIP_CM_DEFLATE ? kDocumentDeflateLevel : 0;
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, level) != 0)
    return Error{"cannot set the compression of " + name + ": " + zip_strerror(archive)};
  return true;
}

// Adds a file that libzip reads (in its own buffer) when the archive is
// closed, so no audio is held in memory.
Result<bool> addFile(zip_t* archive, const ArchiveFile& file, zip_int32_t method) {
  if (auto readable = checkReadable(file.path); !readable) return readable;
  if (auto unsafe = unsafeEntryNameReason(file.entryName)) return Error{*unsafe};
  zip_source_t* source = zip_source_file(archive, file.path.c_str(), 0, -1);
  if (!source) return Error{"cannot read " + file.path + ": " + zip_strerror(archive)};
  return addEntry(archive, file.entryName, source, method);
}

// Fills an open archive; the first error stops.
Result<bool> addProjectEntries(zip_t* archive, const std::string& documentText,
                               const std::vector<ArchiveFile>& files) {
  zip_source_t* document = zip_source_buffer(archive, documentText.data(), documentText.size(), 0);
  if (!document) return Error{std::string("cannot add the project document: ") + zip_strerror(archive)};
  if (auto added = addEntry(archive, kProjectDocumentEntry, document, ZIP_CM_DEFLATE); !added) return added;
  for (const ArchiveFile& file : files)
    if (auto added = addFile(archive, file, ZIP_CM_STORE); !added) return added;
  return true;
}

}  // namespace

Result<bool> writeProjectArchive(const std::string& destination, const std::string& documentText,
                                 const std::vector<ArchiveFile>& files) {
  const fs::path target(destination);
  std::error_code fsError;
  if (!fs::is_directory(target.parent_path().empty() ? "." : target.parent_path(), fsError))
    return Error{"the folder of " + destination + " does not exist"};
  const Status written = writeFileThroughTemporary(target, [&](const fs::path& partial) -> Status {
    int code = 0;
    // The temporary exists and is empty: the archive starts from nothing.
    ZipHandle archive(zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) return Error{"cannot create " + destination + ": " + zipsupport::errorText(code)};
    if (auto added = addProjectEntries(archive.get(), documentText, files); !added)
      return Error{added.error()};
    if (std::string error = zipsupport::closeArchive(archive); !error.empty())
      return Error{"cannot write " + destination + ": " + error};
    return okStatus();
  });
  if (!written) return Error{written.error()};
  return true;
}

Result<Bytes> buildStemsArchive(const std::vector<ArchiveFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return Error{zipsupport::errorText(&error)};
  ZipHandle archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer);
    return Error{zipsupport::errorText(&error)};
  }
  // The buffer outlives the archive: it holds the result.
  zip_source_keep(buffer);
  const auto release = std::unique_ptr<zip_source_t, void (*)(zip_source_t*)>(buffer, zip_source_free);
  for (const ArchiveFile& file : files)
    if (auto added = addFile(archive.get(), file, ZIP_CM_DEFLATE); !added) return Error{added.error()};
  if (std::string closeError = zipsupport::closeArchive(archive); !closeError.empty())
    return Error{closeError};

  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0)
    return Error{zipsupport::errorText(zip_source_error(buffer))};
  Bytes bytes(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    return Error{"the archive could not be read back"};
  return bytes;
}

}  // namespace tessaly
