#pragma once
// Three bouncing bars that say "working": each 2.5 px wide, bottom-aligned,
// their heights following a sine that runs up and down in 600 ms each way.
// Animates only while shown. UI thread only.

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace tessaly {

class BouncingEqIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BouncingEqIndicator(QColor color, double maxHeight = 12.0, QWidget* parent = nullptr);
  void setColor(const QColor& color);

  // The height of bar `index` (0..2) at animation value `v` (0..1), px.
  static double barHeight(int index, double v, double maxHeight);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override { animation_.start(); }
  void hideEvent(QHideEvent*) override { animation_.stop(); }

 private:
  QColor color_;
  double maxHeight_;
  QVariantAnimation animation_;
};

}  // namespace tessaly
