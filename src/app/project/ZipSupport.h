#pragma once
// Small helpers shared by the archive writer and reader: an owning handle for
// an open libzip archive and readable texts of libzip errors. Internal to
// src/app/project.

#include <zip.h>

#include <memory>
#include <string>

namespace tessaly::zipsupport {

// Discards (never writes) an archive that is still open when it goes.
struct Discard {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using ZipHandle = std::unique_ptr<zip_t, Discard>;

inline std::string errorText(zip_error_t* error) {
  return zip_error_strerror(error);
}

inline std::string errorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Closes (writes) the archive; the handle no longer owns it afterwards,
// whether or not the close succeeded.
inline std::string closeArchive(ZipHandle& archive) {
  zip_t* raw = archive.get();
  if (zip_close(raw) == 0) {
    archive.release();
    return {};
  }
  std::string error = zip_strerror(raw);
  return error.empty() ? "the archive could not be written" : error;
}

}  // namespace tessaly::zipsupport
