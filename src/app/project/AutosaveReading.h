#pragma once
// Reading the autosave file back as session recovery does: decoded, its time
// stamp checked and its age judged. Blocking file access; any thread.

#include <QDateTime>
#include <QString>

#include "core/persistence/Autosave.h"
#include "core/util/Result.h"

namespace tessaly {

// What recovery logs before the error's text when it cannot read the file.
inline constexpr const char* kAutosaveRestoreFailedPrefix = "Failed to restore autosave: ";

// An autosave older than this many whole hours is discarded, not restored.
inline constexpr qint64 kAutosaveLifetimeHours = 24;

struct AutosaveReading {
  RestoredSession session;
  qint64 ageHours = 0;  // whole hours between the time stamp and `now`
  bool expired() const { return ageHours > kAutosaveLifetimeHours; }
};

// Reads and decodes the file at `path`. An unreadable file, a file of the
// wrong shape or a time stamp that is not a date is an error with the text
// that recovery logs after "Failed to restore autosave: ".
Result<AutosaveReading> readAutosaveFile(const QString& path, const QDateTime& now);

}  // namespace tessaly
