/*
 * Moves a single mouse-transparent overlay to whichever widget gains focus. The application's
 * focusChanged signal drives follow(), which reparents the ring into that widget's window and
 * filters its events; place() then keeps the ring aligned as the widget moves, resizes, shows or
 * hides.
 */
#include "ui/shell/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace tessaly {

namespace {
constexpr int kRingWidth = 2;
// Turns null when a window deletes the ring as its child, which tells the focus handler to make
// another.
QPointer<FocusRing> gRing;
}  // namespace

FocusRing::FocusRing() : QWidget(nullptr) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("focusRing"));
}

void FocusRing::install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The ring lives in the focused control's window and goes with it when
  // that window is deleted; the next focus change makes a new one.
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
    if (!gRing) gRing = new FocusRing;
    gRing->follow(now);
  });
}

FocusRing* FocusRing::instance() {
  return gRing;
}

void FocusRing::follow(QWidget* now) {
  if (target_) target_->removeEventFilter(this);
  target_ = now;
  // Windows and large surfaces show the focus by themselves.
  if (!now || now->isWindow() || now->focusPolicy() == Qt::NoFocus) {
    hide();
    return;
  }
  // Moving to another window hides a widget, so the ring has to be shown again below.
  setParent(now->window());
  now->installEventFilter(this);
  place();
  show();
  raise();
}

void FocusRing::place() {
  if (!target_ || !parentWidget()) return;
  const QPoint topLeft = target_->mapTo(parentWidget(), QPoint(0, 0));
  // The ring sits outside the control: one of 100 × 30 at (20, 40) gives a ring of 104 × 34 at
  // (18, 38).
  setGeometry(QRect(topLeft, target_->size()).adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth));
  setVisible(target_->isVisible());
  raise();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        place();
        break;
      default:
        break;
    }
  }
  return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), kRingWidth);
  p.setPen(pen);
  // The pen is centred on the path, so an inset of half its width keeps the stroke inside the
  // ring.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

}  // namespace tessaly
