#pragma once
// The shared atomic file writer (core/io/AtomicFile.h) for Qt's path and byte
// types. Blocking: callers on the UI thread only write small files through it
// (settings, the session, a cache of bytes already in memory).

#include <QByteArray>
#include <QString>

#include "core/io/AtomicFile.h"

namespace tessaly {

inline Status writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
  return writeFileAtomically(std::filesystem::path(path.toStdString()),
                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             mode);
}

}  // namespace tessaly
