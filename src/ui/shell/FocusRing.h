#pragma once
// A ring in the accent colour around whichever control has the keyboard
// focus, drawn over it in its window. Our controls carry their own style
// sheets (which hide the style's focus rectangle), so one ring for the whole
// application keeps the focus visible everywhere. UI thread only.

#include <QPointer>
#include <QWidget>

namespace tessaly {

class FocusRing : public QWidget {
  Q_OBJECT
 public:
  // Follows the focus of every window of the application from now on.
  static void install();
  // The control the ring is drawn around (null when none).
  QWidget* target() const { return target_; }
  static FocusRing* instance();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  FocusRing();
  void follow(QWidget* now);
  void place();

  QPointer<QWidget> target_;
};

}  // namespace tessaly
