#include "core/io/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tessaly {
namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.filename().string() + ": " + std::strerror(errno);
}

// A new, empty file beside `path` that no other writer can have opened.
Result<std::filesystem::path> createTemporaryBeside(const std::filesystem::path& path, mode_t mode, int& fd) {
  // Hidden, so a file browser open on the folder does not show it.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  fd = ::mkstemp(pattern.data());
  if (fd < 0) return Error{systemError("cannot create a file beside", path)};
  if (::fchmod(fd, mode) != 0) {
    const Error error{systemError("cannot set the permissions of", path)};
    ::close(fd);
    ::unlink(pattern.c_str());
    return error;
  }
  return std::filesystem::path(pattern);
}

Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{systemError("cannot write", path)};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return okStatus();
}

// The rename is only durable once the folder's entry is on disk too.
void syncFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Flushes the finished temporary (written through `fd` or by name) and
// renames it over `path`; removes it on any failure.
Status commit(int fd, const std::filesystem::path& temporary, const std::filesystem::path& path,
              Status written) {
  if (written && ::fsync(fd) != 0) written = Error{systemError("cannot flush", path)};
  if (::close(fd) != 0 && written) written = Error{systemError("cannot write", path)};
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = Error{systemError("cannot replace", path)};
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  syncFolderOf(path);
  return written;
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  int fd = -1;
  const auto temporary = createTemporaryBeside(path, mode, fd);
  if (!temporary) return Error{temporary.error()};
  return commit(fd, *temporary, path, writeAll(fd, bytes, path));
}

Status writeFileThroughTemporary(const std::filesystem::path& path,
                                 const std::function<Status(const std::filesystem::path& temporary)>& write,
                                 mode_t mode) {
  int fd = -1;
  const auto temporary = createTemporaryBeside(path, mode, fd);
  if (!temporary) return Error{temporary.error()};
  Status written = write(*temporary);
  // The writer may have replaced the file (an archive library writes its own
  // and renames it): flush what is there under the name now.
  ::close(fd);
  fd = ::open(temporary->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(temporary->c_str());
    return written ? Status(Error{systemError("cannot reopen the new", path)}) : written;
  }
  return commit(fd, *temporary, path, std::move(written));
}

}  // namespace tessaly
