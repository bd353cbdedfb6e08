/*
 * Keeps the current key painter and the scroll offset, and on a paint event fills the background
 * and border, then draws the keys shifted up by that offset.
 */
#include "ui/timeline/KeyStripWidget.h"

#include <QPaintEvent>

namespace tessaly {

KeyStripWidget::KeyStripWidget(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kKeyWidth + kBorder);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void KeyStripWidget::setKeys(PianoKeysSnapshot snapshot) {
  PianoKeysPainter next(std::move(snapshot));
  // Decided before painter_ is replaced, because the old painter is what the new one is compared
  // with.
  const bool repaint = !painter_ || next.shouldRepaint(*painter_);
  painter_.emplace(std::move(next));
  if (repaint) update();
}

void KeyStripWidget::setScrollY(double px) {
  if (px == scrollY_) return;
  scrollY_ = px;
  update();
}

void KeyStripWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), QColor(0x12, 0x12, 0x12));
  p.fillRect(QRect(kKeyWidth, 0, kBorder, height()), Qt::black);
  if (!painter_) return;
  // Keeps the keys off the border drawn just before.
  p.setClipRect(QRect(0, 0, kKeyWidth, height()));
  p.translate(0, -scrollY_);
  const QRectF visible(0, scrollY_, kKeyWidth, height());
  painter_->paint(p, QSizeF(kKeyWidth, scrollY_ + height()), visible);
}

}  // namespace tessaly
