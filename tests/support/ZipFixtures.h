#pragma once
// Archives written and read by tests with libzip: crafted entries (any name,
// stored or deflated) and the entry list of an archive.

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <vector>

namespace tessaly::test {

struct CraftedEntry {
  QString name;
  QByteArray bytes;
  bool deflate = false;
};

// Writes `entries` as they are, names unchecked. True on success.
inline bool writeCraftedZip(const QString& path, const std::vector<CraftedEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const CraftedEntry& e : entries) {
    zip_source_t* source =
        zip_source_buffer(archive, e.bytes.constData(), static_cast<zip_uint64_t>(e.bytes.size()), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  return zip_close(archive) == 0;
}

// The names of an archive's entries, in order, with their compression
// ("stored"/"deflated").
inline QStringList zipEntries(const QString& path) {
  QStringList out;
  int error = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &error);
  if (!archive) return out;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    out << QString::fromUtf8(stat.name) + (stat.comp_method == ZIP_CM_STORE ? " stored" : " deflated");
  }
  zip_discard(archive);
  return out;
}

// Rewrites the declared unpacked size of every entry (local and central
// headers) to `size`, as a crafted archive would lie about it.
inline bool patchDeclaredSizes(const QString& path, quint32 size) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray data = file.readAll();
  const auto put = [&](qsizetype at) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (qsizetype i = 0; i + 46 <= data.size(); ++i) {
    if (data.mid(i, 4) == QByteArray("PK\x03\x04", 4)) put(i + 22);
    if (data.mid(i, 4) == QByteArray("PK\x01\x02", 4)) put(i + 24);
  }
  file.seek(0);
  return file.write(data) == data.size();
}

}  // namespace tessaly::test
