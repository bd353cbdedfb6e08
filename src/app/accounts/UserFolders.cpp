/*
 * Derives a folder path from a user id, hashing ids that are not plain names.
 */
#include "app/accounts/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>

namespace tessaly {
namespace {

bool isPlainName(const QString& id) {
  if (id.isEmpty() || id.size() > 64) return false;
  // `isLetterOrNumber` accepts letters of other scripts too, so the 128 limit narrows it to ASCII:
  // an id with "é" fails and is hashed.
  for (const QChar c : id)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

QString userDocumentsFolder(const QString& dataFolder, const QString& userId) {
  if (userId.isEmpty()) return dataFolder;
  const QString name =
      isPlainName(userId)
          ? userId
          : QString::fromLatin1(
                QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
  return QDir(dataFolder).filePath("users/" + name);
}

}  // namespace tessaly
