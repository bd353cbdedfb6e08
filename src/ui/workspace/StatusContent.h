#pragma once
// The status content: the loaded file (with the edited stem and the project
// name) and, while a job runs, a progress bar, the bouncing indicator and the
// job's text: teal for the server analysis, amber for renders, exports and
// the synth. Smaller type when it sits in the title bar. UI thread only.

#include <QWidget>

class QLabel;
class QProgressBar;

namespace tessaly {

class BouncingEqIndicator;
class ElidedLabel;
struct TessalyDAWStateBase;

// "No File Loaded", or the file name with "  [STEM: VOCALS]" and " [project]".
QString statusFileLine(const TessalyDAWStateBase& state);

class StatusContent : public QWidget {
  Q_OBJECT
 public:
  explicit StatusContent(QWidget* parent = nullptr);
  void refresh(const TessalyDAWStateBase& state);
  void setCompact(bool compact);

  QString fileLine() const;
  QString jobText() const;

 private:
  QLabel* file_;
  QWidget* jobRow_;
  QProgressBar* progress_;
  BouncingEqIndicator* indicator_;
  ElidedLabel* job_;
};

}  // namespace tessaly
