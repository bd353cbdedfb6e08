/*
 * Opens a child widget along the bottom edge of a window and keeps it there while the window is
 * resized or the header is dragged. The state behind its geometry is fraction_:
 * setHeightFraction() changes it, and place() turns it into pixels of the parent's current size.
 * One event filter serves both sources of change, the parent's resizes and the header's mouse
 * events. The report's text is set once, at construction.
 */
#include "ui/dialogs/DossierSheet.h"

#include <algorithm>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/shell/ElidedLabel.h"

namespace tessaly {

namespace {

constexpr double kMinFraction = 0.40;
constexpr double kMaxFraction = 0.95;
const char* const kCyan = "#18FFFF";
const char* const kBodyGrey = "#E0E0E0";

QPixmap shieldIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  const double w = size, h = size;
  shield.moveTo(w * 0.5, h * 0.06);
  shield.lineTo(w * 0.88, h * 0.2);
  shield.cubicTo(w * 0.88, h * 0.6, w * 0.7, h * 0.82, w * 0.5, h * 0.95);
  shield.cubicTo(w * 0.3, h * 0.82, w * 0.12, h * 0.6, w * 0.12, h * 0.2);
  shield.closeSubpath();
  p.setPen(QPen(QColor(kCyan), 2));
  p.drawPath(shield);
  return pixmap;
}

}  // namespace

// This static show() hides QWidget::show(), hence the qualified call. Placing comes first so the
// sheet appears at its final geometry. The returned pointer dangles once the sheet is closed,
// because closing deletes it.
DossierSheet* DossierSheet::show(QWidget* window, const QString& markdown, const QString& stemKey) {
  auto* sheet = new DossierSheet(window, markdown, stemKey);
  sheet->place();
  sheet->QWidget::show();
  sheet->raise();
  return sheet;
}

DossierSheet::DossierSheet(QWidget* window, const QString& markdown, const QString& stemKey)
    : QWidget(window) {
  setObjectName(QStringLiteral("dossierSheet"));
  setAttribute(Qt::WA_DeleteOnClose);
  // A plain QWidget subclass does not paint a style sheet's background or border without this
  // attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#dossierSheet { background: #15151F; border-top-left-radius: 16px;"
                     " border-top-right-radius: 16px; border: 1px solid #2A2A3A; }"));
  auto* layout = new QVBoxLayout(this);

  header_ = new QWidget;
  header_->setCursor(Qt::SizeVerCursor);
  header_->setToolTip(QStringLiteral("Drag to resize"));
  auto* headerRow = new QHBoxLayout(header_);
  auto* icon = new QLabel;
  icon->setPixmap(shieldIcon(22));
  auto* title = new ElidedLabel;
  title->setFullText(QStringLiteral("FORENSIC INTEGRITY DOSSIER: ") + stemKey.toUpper());
  title->setObjectName(QStringLiteral("dossierTitle"));
  title->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; letter-spacing: 1px;").arg(kCyan));
  auto* close = new QPushButton(QStringLiteral("✕"));
  close->setObjectName(QStringLiteral("closeDossier"));
  close->setFlat(true);
  close->setToolTip(QStringLiteral("Close"));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  headerRow->addWidget(icon);
  headerRow->addWidget(title, 1);
  headerRow->addWidget(close);
  layout->addWidget(header_);
  header_->installEventFilter(this);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #2A2A3A;"));
  layout->addWidget(divider);

  body_ = new QTextBrowser;
  body_->setObjectName(QStringLiteral("dossierBody"));
  body_->setOpenLinks(false);  // a report's links are not followed from here
  body_->setFrameShape(QFrame::NoFrame);
  // A default style sheet affects only HTML set afterwards, so it has to be in place before the
  // text.
  body_->document()->setDefaultStyleSheet(
      QStringLiteral("h1, h2, h3, h4 { color: %1; } body, p, li, td { color: %2; }").arg(kCyan, kBodyGrey));
  body_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; }").arg(kBodyGrey));
  body_->setMarkdown(markdown);
  // Markdown headings take their colour from the document's style sheet only
  // when re-read as HTML.
  body_->setHtml(body_->toHtml());
  layout->addWidget(body_, 1);
  // Resizing a parent does not move its children, so the sheet watches the window. Qt drops the
  // filter when the sheet is destroyed.
  window->installEventFilter(this);
}

void DossierSheet::setHeightFraction(double fraction) {
  fraction_ = std::clamp(fraction, kMinFraction, kMaxFraction);
  place();
}

QString DossierSheet::renderedText() const {
  return body_->toPlainText();
}

// The height is truncated and the top is computed from it, so the sheet ends exactly at the
// window's lower edge: 801 pixels at 0.5 give height 400 and top 401.
void DossierSheet::place() {
  const QWidget* window = parentWidget();
  const int height = static_cast<int>(window->height() * fraction_);
  setGeometry(0, window->height() - height, window->width(), height);
}

bool DossierSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  if (watched != header_) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    // Global coordinates are needed because the header moves with the sheet during the drag.
    dragStartY_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
    dragStartFraction_ = fraction_;
    return true;
  }
  // A move event reports held buttons through buttons(); its button() is always NoButton.
  if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
    const int y = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
    // Measured from the press, not from the last move. In a 1000-pixel window, dragging up 50 from
    // 0.85 gives 0.90; dragging down 600 gives 0.25, clamped to 0.40.
    setHeightFraction(dragStartFraction_ - static_cast<double>(y - dragStartY_) / parentWidget()->height());
    return true;
  }
  return false;
}

}  // namespace tessaly
