/*
 * Shows a short message over the bottom of its parent, with an optional action button, until a
 * timer or that button hides it. showMessage() refills the same bar each time, so a new message
 * replaces the old one. No layout places the bar; it follows the parent's size through an event
 * filter.
 */
#include "ui/shell/MessageBar.h"
#include "ui/shell/UiText.h"

#include <QEvent>
#include <QHBoxLayout>

namespace tessaly {

MessageBar::MessageBar(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), actionButton_(new QPushButton(this)) {
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 10, 10, 10);
  label_->setWordWrap(true);
  layout->addWidget(label_, 1);
  layout->addWidget(actionButton_);
  actionButton_->setFlat(true);
  actionButton_->hide();
  connect(actionButton_, &QPushButton::clicked, this, [this] {
    hide();
    if (action_) action_();
  });
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
  // The parent is used without a check, so it must not be null.
  parent->installEventFilter(this);
  hide();
}

void MessageBar::showMessage(const QString& text, const Style& style, const QString& actionLabel,
                             std::function<void()> action) {
  label_->setText(text);
  // In a style sheet selector, "--" stands for the "::" of a namespaced class.
  setStyleSheet(QStringLiteral("tessaly--MessageBar { background: %1; border-radius: 4px; }"
                               "QLabel { color: %2; font-weight: 600; }"
                               "QPushButton { color: %2; font-weight: 700; }")
                    .arg(style.background.name(QColor::HexArgb), style.text.name(QColor::HexArgb)));
  action_ = std::move(action);
  actionButton_->setText(uiText(actionLabel));
  actionButton_->setVisible(!actionLabel.isEmpty());
  placeAtBottom();
  show();
  raise();
  // Starting a running timer restarts it, so a replacing message gets its full time.
  hideTimer_.start(style.durationMs);
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) placeAtBottom();
  return false;
}

void MessageBar::placeAtBottom() {
  const QWidget* host = parentWidget();
  const int margin = 12;
  // A host 1000 wide gives a bar of 720 at x = 140; one 500 wide gives 476 at x = 12.
  const int width = std::min(host->width() - 2 * margin, 720);
  const int height = std::max(sizeHint().height(), 44);
  setGeometry((host->width() - width) / 2, host->height() - height - margin, width, height);
}

}  // namespace tessaly
