#pragma once
// The AI forensics dialog: the server's inspection answer shown as a summary
// card (file facts, flag count, score and verdict), a timeline card (a
// dialog-local playhead, filters by kind of evidence, the miniature waveform
// with the flagged moments and a slider) and the list of flagged events.
// It keeps its own copy of the answer, holds no reference to the workspace
// and changes nothing outside itself: its playhead never moves the
// transport. Opens with the playhead at 0 and no filter. UI thread only.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "ui/inspector/RoundedDialog.h"

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tessaly {

class ElidedLabel;

// The 50 px strip that WaveformPainter draws; a press at x moves the
// dialog's playhead to clamp(x / width, 0, 1) × duration.
class WaveformStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 50;
  explicit WaveformStrip(QWidget* parent = nullptr);
  void setContent(std::vector<double> waveform, std::vector<Json> events, double durationSec,
                  double playheadSec);

 signals:
  void tappedAt(double share);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::vector<double> waveform_;
  std::vector<Json> events_;
  double durationSec_ = 0.0;
  double playheadSec_ = 0.0;
};

class AiForensicsDialog : public RoundedDialog {
  Q_OBJECT
 public:
  // `answer`: the decoded answer of the inspection (copied).
  AiForensicsDialog(const Json& answer, QWidget* parent);

  // Sized to 95 % × 90 % of `window` and centred on it.
  void fitTo(const QWidget* window);

  double playheadSec() const { return playheadSec_; }
  const std::optional<std::string>& filter() const { return filter_; }
  void setPlayheadSec(double seconds);
  void setFilter(std::optional<std::string> metricKey);

  // What is on show, for tests and the help overlay.
  QString scoreText() const;
  QColor scoreColor() const;
  QString flagsText() const;
  QString eventsHeading() const;
  QString playheadText() const;
  int shownEventCount() const { return static_cast<int>(shown_.size()); }
  bool isRowHighlighted(int row) const;
  // Taps the event row `row` (as a click would).
  void tapRow(int row);
  WaveformStrip* waveformStrip() const { return strip_; }
  QSlider* slider() const { return slider_; }
  QPushButton* filterChip(const QString& label) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The score keeps 24 px type while it fits its column and shrinks when not.
  void fitScore();
  QWidget* buildHeader();
  QWidget* buildSummaryCard();
  QWidget* buildTimelineCard();
  QWidget* buildEventsCard();
  QPushButton* addChip(const QString& label, std::optional<std::string> key);
  void rebuildEventRows();
  void refreshPlayhead();

  Json answer_;
  double durationSec_ = 10.0;
  double playheadSec_ = 0.0;
  std::optional<std::string> filter_;
  std::vector<Json> shown_;
  std::vector<double> waveform_;

  QLabel* scoreLabel_ = nullptr;
  QLabel* flagsLabel_ = nullptr;
  QLabel* playheadLabel_ = nullptr;
  QLabel* heading_ = nullptr;
  WaveformStrip* strip_ = nullptr;
  QSlider* slider_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<QWidget*> rowWidgets_;
  std::vector<std::pair<QPushButton*, std::optional<std::string>>> chips_;
};

}  // namespace tessaly
