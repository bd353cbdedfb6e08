/*
 * Tries each source of a stem's audio in turn and returns the first that serves. Null or empty
 * bytes in memory count as missing, and a cached file that cannot be opened falls through to the
 * next source, but one that opens and is empty is returned as it is.
 */
#include "app/api/StemAudio.h"

#include <QFile>

#include "app/workspace/SharedBytesQt.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

QByteArray heldStemAudio(const TessalyDAWStateBase& s, const std::string& key, bool originalFromMemory) {
  if (const SharedBytes* bytes = s.stemAudioBytes.find(key); bytes && *bytes && !(*bytes)->empty())
    return toQByteArray(*bytes);
  if (const std::string* path = s.cachedStemPaths.find(key)) {
    QFile file(QString::fromStdString(*path));
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
  }
  if (originalFromMemory && key == "original") return toQByteArray(s.originalMixBytes);
  return {};
}

}  // namespace tessaly
