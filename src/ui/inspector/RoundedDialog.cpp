/*
 * Replaces the window system's frame with a card painted in paintEvent. Derived dialogs fill
 * content_, which is the dialog's own top-level layout, and add the close button after their other
 * rows because it is appended at the end.
 */
#include "ui/inspector/RoundedDialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/inspector/InspectorStyle.h"

namespace tessaly {

RoundedDialog::RoundedDialog(QWidget* parent, std::uint32_t background, int radius, std::uint32_t border)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      background_(background),
      radius_(radius),
      border_(border),
      content_(new QVBoxLayout(this)) {
  // Without this the corners outside the rounded card would be filled instead of see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  content_->setContentsMargins(24, 24, 24, 16);
  content_->setSpacing(0);
}

QPushButton* RoundedDialog::addCloseButton(std::uint32_t color) {
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("closeButton"));
  close->setCursor(Qt::PointingHandCursor);
  close->setStyleSheet(
      QStringLiteral(
          "QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px;"
          " font-weight: 600; } QPushButton:hover { background: rgba(255,255,255,20); border-radius: 6px; }")
          .arg(inspector_style::css(color)));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(close);
  content_->addSpacing(16);
  content_->addLayout(actions);
  // As the default button it also answers Enter, which ends the dialog through accept().
  close->setDefault(true);
  return close;
}

void RoundedDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px border on pixel centres and keeps it inside the window.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(QColor::fromRgba(background_));
  // A border value of 0 means no outline at all.
  p.setPen(border_ ? QPen(QColor::fromRgba(border_), 1.0) : Qt::NoPen);
  p.drawRoundedRect(card, radius_, radius_);
}

}  // namespace tessaly
