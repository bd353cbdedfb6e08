#pragma once
// The 30 px key strip beside the note lane (plus its 2 px black border),
// scrolled vertically with it. Repaints when the playhead, the drag, the
// zoom, the rows or the notes change. UI thread only.

#include <QWidget>
#include <optional>

#include "ui/timeline/PianoKeysPainter.h"

namespace tessaly {

class KeyStripWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kKeyWidth = 30;
  static constexpr int kBorder = 2;

  explicit KeyStripWidget(QWidget* parent = nullptr);

  void setKeys(PianoKeysSnapshot snapshot);
  void setScrollY(double px);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<PianoKeysPainter> painter_;
  double scrollY_ = 0.0;
};

}  // namespace tessaly
