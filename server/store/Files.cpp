#include "server/store/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/backend/Crypto.h"

namespace tessaly::server {

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  const std::filesystem::path temp = path.string() + ".tmp-" + randomToken(6);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > maxBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ensurePrivateDirectory(const std::filesystem::path& dir, mode_t mode) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
  if (::chmod(dir.c_str(), mode) != 0)
    throw std::runtime_error("cannot set the mode of " + dir.string() + ": " + std::strerror(errno));
}

Result<std::monostate> writeThroughTemporary(
    const std::filesystem::path& path,
    const std::function<Result<std::monostate>(const std::filesystem::path&)>& write) {
  std::filesystem::path temporary = path;
  temporary += ".part";
  auto written = write(temporary);
  std::error_code error;
  if (written) std::filesystem::rename(temporary, path, error);
  if (!written || error) {
    std::filesystem::remove(temporary, error);
    if (written) return Error{"cannot move " + path.filename().string() + " into place"};
  }
  return written;
}

}  // namespace tessaly::server
