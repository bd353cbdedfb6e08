#pragma once
// An indeterminate progress circle: a rotating arc, animated while shown.

#include <QTimer>
#include <QWidget>

namespace tessaly {

class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(QWidget* parent = nullptr, int diameter = 32);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }

 private:
  QTimer timer_;
  int angle_ = 0;
  int diameter_;
};

}  // namespace tessaly
