#pragma once
// The dialogs and file pickers that flows need, behind one interface: the
// widget layer implements it with real windows, tests script the answers.
// UI thread only.

#include <QByteArray>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tessaly {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Offers to save `bytes` under a user-chosen path, suggesting
  // `suggestedName` + "." + `extension`. Answers the path written, or nothing
  // when the user cancelled. A failure to write is an error text.
  struct SaveOutcome {
    std::optional<QString> path;  // set when saved
    QString error;                // set when writing failed
  };
  virtual QCoro::Task<SaveOutcome> saveBytes(QString suggestedName, QString extension, QString mimeType,
                                             QByteArray bytes) = 0;
};

}  // namespace tessaly
