/*
 * Shows the workspace state as a file line with a job row beneath it. refresh() rewrites both from
 * the state it is handed and keeps no copy of it; fileLine() and jobText() read back what the
 * labels hold.
 */
#include "ui/workspace/StatusContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "core/workspace/TessalyDAWStateBase.h"
#include "ui/mixer/BouncingEqIndicator.h"
#include "ui/mixer/MixerColors.h"
#include "ui/shell/ElidedLabel.h"

namespace tessaly {

// "song.wav" with stem "vocals" in project "Demo" gives "song.wav  [STEM: VOCALS] [Demo]". The
// names "Unknown File" and "Tessaly_Session" stand for no file and no project name; without a file
// the stem is left out, but a project name still shows.
QString statusFileLine(const TessalyDAWStateBase& s) {
  QString line = s.originalFileName == "Unknown File" ? QStringLiteral("No File Loaded")
                                                      : QString::fromStdString(s.originalFileName);
  if (s.originalFileName != "Unknown File" && !s.activeStem.empty())
    line += QStringLiteral("  [STEM: ") + QString::fromStdString(s.activeStem).toUpper() + "]";
  if (s.projectName != "Tessaly_Session") line += " [" + QString::fromStdString(s.projectName) + "]";
  return line;
}

StatusContent::StatusContent(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(2);
  file_ = new QLabel;
  file_->setToolTip(QStringLiteral("The loaded file and the track being edited"));
  layout->addWidget(file_);
  jobRow_ = new QWidget;
  auto* row = new QHBoxLayout(jobRow_);
  row->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar;
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  progress_->setMaximumWidth(160);
  indicator_ = new BouncingEqIndicator(mixer_colors::teal, 12.0);
  job_ = new ElidedLabel;
  row->addWidget(progress_);
  row->addWidget(indicator_);
  row->addWidget(job_, 1);
  layout->addWidget(jobRow_);
}

void StatusContent::setCompact(bool compact) {
  setStyleSheet(compact ? QStringLiteral("font-size: 11px;") : QString());
}

QString StatusContent::fileLine() const {
  return file_->text();
}

QString StatusContent::jobText() const {
  // isHidden() asks whether the row itself was hidden, so the text can be read even while the
  // window is not on screen.
  return jobRow_->isHidden() ? QString() : job_->fullText();
}

void StatusContent::refresh(const TessalyDAWStateBase& s) {
  file_->setText(QStringLiteral("\U0001F4C4 ") + statusFileLine(s));
  const bool analysing = s.isProcessing;
  const bool working = s.isRendering || s.isExporting || s.isSynthBusy;
  jobRow_->setVisible(analysing || working);
  if (!analysing && !working) return;
  // Analysis wins when both kinds of job run at once, here and in the choice of text below.
  const QColor colour = analysing ? mixer_colors::teal : mixer_colors::amber;
  progress_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(colour.name()));
  indicator_->setColor(colour);
  // The bar counts thousandths: a progress of 0.4567 shows as 457, and values outside 0 to 1 rest
  // at the ends.
  progress_->setValue(static_cast<int>(std::lround(std::clamp(s.progress, 0.0, 1.0) * 1000)));
  const std::string& text =
      analysing ? s.statusMessage : (s.exportStatus.empty() ? s.synthStatus : s.exportStatus);
  job_->setFullText(QString::fromStdString(text));
}

}  // namespace tessaly
