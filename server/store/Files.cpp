/*
 * Reads files whole, up to a byte limit, and prepares folders with a fixed mode.
 */
#include "server/store/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaly::server {

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code error;
  // The size is checked before any content is read; a file of exactly `maxBytes` still passes.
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
  // create_directories leaves the mode of an existing folder alone, so it is set here on every
  // call. Only `dir` itself gets it, not newly made parents.
  if (::chmod(dir.c_str(), mode) != 0)
    throw std::runtime_error("cannot set the mode of " + dir.string() + ": " + std::strerror(errno));
}

}  // namespace tessaly::server
