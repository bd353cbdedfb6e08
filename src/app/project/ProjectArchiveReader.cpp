// Unpacking project archives with libzip, bounded and inside one folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/project/ProjectArchive.h"
#include "app/project/ZipSupport.h"
#include "core/io/AtomicFile.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectNames.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using zipsupport::ZipHandle;

// One buffer of this size is allocated per unpack and reused for every entry, so a stem going to
// disk needs no more memory than this, however long it is.
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

// The kind decides where an entry goes: the document to memory only, the original mix to memory
// and, given a folder, to disk too, a stem to one or the other.
enum class EntryKind { document, originalMix, stem };

// An entry that passed the checks and will be unpacked. The index reopens it in the archive, the
// name serves error texts, and the declared size is the ceiling that readEntry enforces.
struct PlannedEntry {
  zip_uint64_t index = 0;
  EntryKind kind = EntryKind::stem;
  std::string name;
  std::string stemKey;
  zip_uint64_t size = 0;  // declared unpacked size
};

struct Plan {
  std::vector<PlannedEntry> entries;
  std::uint64_t totalBytes = 0;
  // Stems are left out of this sum even when they too are kept in memory; the budget given to
  // planUnpack bounds them then.
  std::uint64_t inMemoryBytes = 0;  // the document and the original mix
};

// The two fixed names are tried before the stem rule, so they can never be taken for stems. No
// value means the entry is skipped, not that the archive is refused.
std::optional<PlannedEntry> classify(zip_uint64_t index, const std::string& name, zip_uint64_t size) {
  if (name == kProjectDocumentEntry) return PlannedEntry{index, EntryKind::document, name, {}, size};
  if (name == kOriginalAudioEntry) return PlannedEntry{index, EntryKind::originalMix, name, {}, size};
  if (auto key = stemKeyOfEntry(name)) return PlannedEntry{index, EntryKind::stem, name, *key, size};
  return std::nullopt;
}

// Looks at every entry before anything is unpacked: names, count and sizes.
Result<Plan> planUnpack(zip_t* archive, const UnpackLimits& limits, std::uint64_t budget) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return Error{"the archive's entries cannot be listed"};
  // Checked before the loop, so an archive with a huge entry list costs no more than this one
  // comparison.
  if (static_cast<std::uint64_t>(count) > limits.maxEntries)
    return Error{"the archive holds " + std::to_string(count) + " entries, more than the " +
                 std::to_string(limits.maxEntries) + " accepted"};
  Plan plan;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    // libzip flags which fields it filled in. Without a name or a size the checks below would have
    // nothing to judge, so the archive is refused.
    if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE))
      return Error{"entry " + std::to_string(i) + " of the archive cannot be read: " + zip_strerror(archive)};
    const std::string name = stat.name;
    // Comes before the entry is classified, so an unsafe name refuses the archive even on an entry
    // that would have been skipped.
    if (auto unsafe = unsafeEntryNameReason(name)) return Error{*unsafe};
    auto entry = classify(i, name, stat.size);
    // Skipped entries count towards the entry limit but not towards the byte sums, since they are
    // never unpacked.
    if (!entry) continue;
    plan.totalBytes += stat.size;
    if (entry->kind != EntryKind::stem) plan.inMemoryBytes += stat.size;
    // The single size is tested as well because the sum can wrap: 10 bytes plus a declared 2^64 -
    // 5 comes to 5, which would pass the first test alone.
    if (plan.totalBytes > budget || stat.size > budget)
      return Error{"the archive would unpack to more than " + std::to_string(budget) + " bytes"};
    if (plan.inMemoryBytes > limits.maxInMemoryBytes)
      return Error{"the project document and original mix exceed " + std::to_string(limits.maxInMemoryBytes) +
                   " bytes"};
    plan.entries.push_back(std::move(*entry));
  }
  return plan;
}

using Sink = std::function<Result<bool>(const std::uint8_t* data, std::size_t size)>;

// Streams one entry through the buffer into `sink`. An entry that yields
// more than it declared is refused (the declared sizes are what the limits
// were checked against).
Result<bool> readEntry(zip_t* archive, const PlannedEntry& entry, std::vector<std::uint8_t>& buffer,
                       const Sink& sink) {
  zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
  if (!file) return Error{"cannot open " + entry.name + ": " + zip_strerror(archive)};
  std::uint64_t total = 0;
  Result<bool> result = true;
  for (;;) {
    const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
    if (read < 0) {
      result = Error{"cannot unpack " + entry.name + ": " + zipsupport::errorText(zip_file_get_error(file))};
      break;
    }
    if (read == 0) break;
    total += static_cast<std::uint64_t>(read);
    // Tested before the sink sees the data, so the excess reaches neither disk nor memory. With
    // 1,500,000 bytes declared, reads of 1,048,576 and 451,424 pass, and a single byte more is
    // refused.
    if (total > entry.size) {
      result = Error{"the entry " + entry.name + " is larger than it declares"};
      break;
    }
    result = sink(buffer.data(), static_cast<std::size_t>(read));
    // Leaves the loop rather than the function, so the entry is closed below on failure too.
    if (!result) break;
  }
  zip_fclose(file);
  return result;
}

// A file created beside its final name and renamed onto it when complete.
// Created exclusively, so an existing link is never followed.
class FolderFile {
 public:
  // The partial file lies in the target folder so that the later rename stays on one file system.
  // mkstemp replaces the X's in partial_ itself, which then holds the real name.
  explicit FolderFile(const std::string& folder) : partial_(folder + "/.unpacking-XXXXXX") {
    fd_ = mkstemp(partial_.data());
    // mkstemp makes a file only its owner can read; this gives it the usual mode of a document.
    if (fd_ >= 0) fchmod(fd_, 0644);
  }
  ~FolderFile() {
    if (fd_ >= 0) ::close(fd_);
    // Without a commit the partial file disappears with the object, so the error returns in
    // unpackToFile need no cleanup of their own.
    if (!committed_) ::unlink(partial_.c_str());
  }
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;

  // Uses the errno that mkstemp left behind, so ask right after construction, before another call
  // can change it.
  Result<bool> opened() const {
    if (fd_ < 0)
      return Error{"cannot create a file in the documents folder: " + std::string(std::strerror(errno))};
    return true;
  }
  Result<bool> write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      // A write may take only part of the data, so the loop moves on by what was accepted; one
      // interrupted by a signal is simply repeated.
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error{"cannot write to the documents folder: " + std::string(std::strerror(errno))};
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  Result<bool> commit(const std::string& finalPath) {
    // Closing can report a write error that was held back, so it comes before the rename and a
    // failure keeps the final name untouched. Either way the descriptor is marked as gone, or the
    // destructor would close it again.
    if (::close(fd_) != 0) {
      fd_ = -1;
      return Error{"cannot write " + finalPath + ": " + std::strerror(errno)};
    }
    fd_ = -1;
    // The rename replaces whatever has the final name in one step; if that is a link, the link
    // itself is replaced and not the file it points to.
    if (::rename(partial_.c_str(), finalPath.c_str()) != 0)
      return Error{"cannot write " + finalPath + ": " + std::strerror(errno)};
    committed_ = true;
    return true;
  }

 private:
  std::string partial_;
  int fd_ = -1;
  bool committed_ = false;
};

struct Destination {
  std::optional<std::string> folder;  // nothing: keep everything in memory
};

// The sink holds a reference, so the byte vector must outlive it.
Sink appendTo(Bytes& bytes) {
  return [&bytes](const std::uint8_t* data, std::size_t size) -> Result<bool> {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  };
}

// Unpacks one entry to `folder`/`fileName`, optionally keeping its bytes.
Result<std::string> unpackToFile(zip_t* archive, const PlannedEntry& entry, const std::string& folder,
                                 const std::string& fileName, std::vector<std::uint8_t>& buffer,
                                 Bytes* keep) {
  FolderFile file(folder);
  if (auto opened = file.opened(); !opened) return Error{opened.error()};
  // When the bytes are kept, they are collected in the same pass that writes the file, so the
  // entry is decompressed only once.
  const Sink sink = [&](const std::uint8_t* data, std::size_t size) -> Result<bool> {
    if (keep) keep->insert(keep->end(), data, data + size);
    return file.write(data, size);
  };
  if (auto read = readEntry(archive, entry, buffer, sink); !read) return Error{read.error()};
  const std::string path = folder + "/" + fileName;
  if (auto committed = file.commit(path); !committed) return Error{committed.error()};
  return path;
}

Result<bool> unpackEntry(zip_t* archive, const PlannedEntry& entry, const Destination& to,
                         std::vector<std::uint8_t>& buffer, UnpackedProject& out) {
  Bytes bytes;
  // Handled before the folder is looked at, so the document never becomes a file.
  if (entry.kind == EntryKind::document) {
    if (auto read = readEntry(archive, entry, buffer, appendTo(bytes)); !read) return read;
    out.documentText = std::string(bytes.begin(), bytes.end());
    return true;
  }
  if (!to.folder) {
    if (auto read = readEntry(archive, entry, buffer, appendTo(bytes)); !read) return read;
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    if (entry.kind == EntryKind::originalMix)
      out.originalMixBytes = std::move(shared);
    else
      out.stemBytes.set(entry.stemKey, std::move(shared));
    return true;
  }
  const bool isOriginal = entry.kind == EntryKind::originalMix;
  // A stem with the key drums becomes imported_drums.ogg; the original mix has one fixed name.
  const std::string fileName =
      isOriginal ? kCachedOriginalMixFileName : kImportedStemPrefix + entry.stemKey + ".ogg";
  auto path = unpackToFile(archive, entry, *to.folder, fileName, buffer, isOriginal ? &bytes : nullptr);
  if (!path) return Error{path.error()};
  // Listed only once the file is complete. A failed entry is cleaned up by its FolderFile, and the
  // finished ones through this list.
  out.writtenFiles.push_back(*path);
  if (isOriginal) {
    out.originalMixPath = *path;
    out.originalMixBytes = std::make_shared<const Bytes>(std::move(bytes));
  } else {
    out.stemPaths.set(entry.stemKey, *path);
  }
  return true;
}

Result<UnpackedProject> unpackOpened(zip_t* archive, const UnpackLimits& limits, std::uint64_t budget,
                                     const Destination& to) {
  // The whole archive is judged before the first file is created, so a refused name, count or size
  // leaves the folder as it was.
  auto plan = planUnpack(archive, limits, budget);
  if (!plan) return Error{plan.error()};
  UnpackedProject out;
  std::vector<std::uint8_t> buffer(kReadBufferBytes);
  for (const PlannedEntry& entry : plan->entries) {
    if (auto unpacked = unpackEntry(archive, entry, to, buffer, out); !unpacked) {
      // The entries before the failing one are already in place under their final names, so they
      // have to be removed here.
      removeUnpackedFiles(out);
      return Error{unpacked.error()};
    }
  }
  return out;
}

Result<bool> writeCachedOriginalMix(const std::string& folder, const Bytes& bytes, std::string& path) {
  path = folder + "/" + kCachedOriginalMixFileName;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const Status written = writeFileAtomically(path, text); !written) return Error{written.error()};
  return true;
}

}  // namespace

Result<UnpackedProject> unpackProjectArchive(const std::string& archivePath,
                                             const std::string& documentsFolder, const UnpackLimits& limits) {
  int code = 0;
  ZipHandle archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) return Error{zipsupport::errorText(code)};
  std::error_code error;
  // The folder is created first because the free space can only be asked of an existing path. That
  // second call sets the error code anew, so the test below tells whether the folder can be used,
  // not whether it had to be created.
  fs::create_directories(documentsFolder, error);
  const fs::space_info space = fs::space(documentsFolder, error);
  if (error) return Error{"the documents folder cannot be used: " + error.message()};
  // The smaller bound wins: with the default 16 GiB limit and 5 GiB free, the entries may come to
  // 5 GiB.
  const std::uint64_t budget = std::min<std::uint64_t>(limits.maxTotalBytes, space.available);
  return unpackOpened(archive.get(), limits, budget, Destination{documentsFolder});
}

Result<UnpackedProject> unpackProjectArchiveBytes(const Bytes& bytes, const UnpackLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, which
  // must stay unchanged until the archive is closed at the end of this call.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return Error{zipsupport::errorText(&error)};
  ZipHandle archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // An opened archive owns its source, but after a failed open the source still belongs to this
    // function.
    zip_source_free(source);
    return Error{zipsupport::errorText(&error)};
  }
  // Every entry stays in memory here, so stems fall under the memory bound too: 2 GiB with the
  // default limits.
  const std::uint64_t budget = std::min(limits.maxTotalBytes, limits.maxInMemoryBytes);
  return unpackOpened(archive.get(), limits, budget, Destination{});
}

void removeUnpackedFiles(const UnpackedProject& unpacked) {
  // Results are ignored, so a file that is already gone does not stop the rest from being removed.
  for (const std::string& path : unpacked.writtenFiles) ::unlink(path.c_str());
}

Result<LoadedProjectArchive> readProjectArchive(const std::string& path, const Bytes& bytes,
                                                const std::string& folder, const UnpackLimits& limits) {
  auto unpacked =
      path.empty() ? unpackProjectArchiveBytes(bytes, limits) : unpackProjectArchive(path, folder, limits);
  if (!unpacked) return Error{unpacked.error()};
  LoadedProjectArchive loaded{std::move(unpacked).value(), std::nullopt};
  UnpackedProject& u = loaded.unpacked;
  // This is not reported as an error value: the caller recognises it by the empty document.
  if (!u.documentText) {
    removeUnpackedFiles(u);
    return loaded;
  }
  auto document = decodeProjectDocument(*u.documentText);
  // The raw text is dropped as soon as it is decoded, so the result does not carry the document
  // twice.
  u.documentText.reset();
  if (!document) {
    removeUnpackedFiles(u);
    return Error{document.error()};
  }
  loaded.document = std::move(document).value();
  // True only for an archive read from memory, since unpacking to a folder has already set the
  // path. It runs after decoding, so a refused document writes no mix.
  if (u.originalMixBytes && u.originalMixPath.empty()) {
    if (auto written = writeCachedOriginalMix(folder, *u.originalMixBytes, u.originalMixPath); !written)
      return Error{written.error()};
  }
  return loaded;
}

}  // namespace tessaly
