#pragma once
// Progress of a run on stderr: on a terminal one line redrawn in place (a
// bar for the whole run and each running file's percentage and status);
// otherwise plain lines, one when a file's status changes or its progress
// moves by a tenth. Results go to stdout (written files) and stderr
// (failures). Main thread.

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace tessaly::cli {

struct JobSlot;

class ProgressDisplay {
 public:
  ProgressDisplay(int total, bool terminal);

  void started(const JobSlot& slot);
  void changed(const JobSlot& slot, const std::vector<const JobSlot*>& running);
  void succeeded(const JobSlot& slot, const QStringList& written, const std::vector<const JobSlot*>& running);
  void failed(const JobSlot& slot, const QString& error, const std::vector<const JobSlot*>& running);
  void interrupted(int abandoned);

 private:
  void clearLine();
  void drawLine(const std::vector<const JobSlot*>& running);

  int total_;
  int ended_ = 0;
  bool terminal_;
  bool lineShown_ = false;
  QString shownLine_;
  struct Printed {
    int tenth = -1;
    QString status;
  };
  std::map<const JobSlot*, Printed> printed_;
};

}  // namespace tessaly::cli
