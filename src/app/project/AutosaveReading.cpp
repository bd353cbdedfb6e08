/*
 * Reads and decodes an autosave file and works out its age, turning a failure at any step into an
 * error value.
 */
#include "app/project/AutosaveReading.h"

#include <QFile>

namespace tessaly {

Result<AutosaveReading> readAutosaveFile(const QString& path, const QDateTime& now) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Error{file.errorString().toStdString()};
  auto decoded = decodeAutosave(file.readAll().toStdString());
  if (!decoded) return Error{decoded.error()};
  AutosaveReading reading{std::move(decoded).value()};
  const QDateTime written =
      QDateTime::fromString(QString::fromStdString(reading.session.timestamp), Qt::ISODateWithMs);
  if (!written.isValid()) return Error{"the autosave time stamp is not a date"};
  // Integer division drops the part hour: 24 h 59 min gives 24, which is not expired, and 25 h
  // gives 25, which is.
  reading.ageHours = written.secsTo(now) / 3600;
  return reading;
}

}  // namespace tessaly
