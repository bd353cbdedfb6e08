/*
 * Puts a control into inspection mode and shows its explanation. A TessalyHelpTarget filters the
 * events of its control and of the widgets inside it; while isActive_ answers true, a right click,
 * a context menu request or a left press held for 500 ms hands topic_ to the showHelp_ callback.
 * refresh has to be called when the mode changes, because the outline does not follow isActive_ by
 * itself. HelpSheet is the panel for such a topic: it docks to the bottom edge of its host,
 * follows the host's resizes and deletes itself when closed.
 */
#include "ui/help/TessalyHelpTarget.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaly {
namespace {

// The amber outline drawn over the control; it never takes a click.
class HelpOutline : public QWidget {
 public:
  // The explicit hide() keeps the outline out of sight when the control is first shown; a child
  // that was never hidden would appear together with its parent.
  explicit HelpOutline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0xC1, 0x07, 102), 1.5));  // amber at 40 %
    // The inset of 0.75 is half the 1.5 pen width, so the whole stroke lies inside the widget
    // instead of being cut off at its edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
};

QLabel* sectionLabel(const QString& text, const QString& css) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setStyleSheet(css);
  return label;
}

}  // namespace

TessalyHelpTarget::TessalyHelpTarget(QWidget* child, HelpTopic topic, std::function<bool()> isActive,
                                     ShowHelp showHelp)
    : QObject(child),
      child_(child),
      topic_(std::move(topic)),
      isActive_(std::move(isActive)),
      showHelp_(std::move(showHelp)),
      outline_(new HelpOutline(child)) {
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  connect(&longPress_, &QTimer::timeout, this, [this] {
    // The mode is asked again because it may have ended during the press; eventFilter then returns
    // before its release case, which leaves the timer running.
    if (isActive_()) showHelp_(topic_);
  });
  watch(child);
  // The outline is already a child of the control at this point, so the search finds it and the
  // loop skips it. The search runs once: widgets added to the control later are not watched.
  for (QWidget* inner : child->findChildren<QWidget*>())
    if (inner != outline_) watch(inner);
}

void TessalyHelpTarget::watch(QWidget* widget) {
  widget->installEventFilter(this);
}

void TessalyHelpTarget::refresh() {
  // child_ turns null when the control is destroyed, and outline_, its child, is gone by then too.
  if (!child_) return;
  const bool active = isActive_();
  outline_->setGeometry(child_->rect());
  outline_->setVisible(active);
  // Sibling widgets created after the outline would otherwise cover it.
  if (active) outline_->raise();
}

bool TessalyHelpTarget::eventFilter(QObject* watched, QEvent* event) {
  // Handled before the mode check, so the outline keeps the control's size while the mode is off
  // as well.
  if (watched == child_ && event->type() == QEvent::Resize) outline_->setGeometry(child_->rect());
  if (!isActive_()) return false;
  switch (event->type()) {
    case QEvent::ContextMenu:
      showHelp_(topic_);
      return true;  // the sheet, not the control's own menu
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::RightButton) {
        showHelp_(topic_);
        return true;
      }
      // A release within kLongPressMs stops the timer, so a plain click opens no help.
      if (mouse->button() == Qt::LeftButton) longPress_.start();
      return false;  // the control still gets its press
    }
    case QEvent::MouseButtonRelease:
      longPress_.stop();
      return false;
    default:
      return false;
  }
}

// --- the sheet

HelpSheet::HelpSheet(const HelpTopic& topic, QWidget* host) : QWidget(host) {
  // Closing destroys the sheet, so a caller must not use a plain pointer to it afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("helpSheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 14, 20, 20);
  auto* header = new QHBoxLayout;
  auto* symbol =
      sectionLabel(QStringLiteral("?"), QStringLiteral("color: #FFC107; font-size: 18px; font-weight: 700;"));
  auto* title =
      sectionLabel(topic.title.toUpper(), QStringLiteral("color: white; font-size: 14px; font-weight: 700;"));
  title->setObjectName(QStringLiteral("helpTitle"));
  auto* close = new QToolButton;
  close->setText(QStringLiteral("\u2715"));
  close->setToolTip(QStringLiteral("Close"));
  connect(close, &QToolButton::clicked, this, &QWidget::close);
  header->addWidget(symbol);
  header->addWidget(title, 1);
  header->addWidget(close);
  layout->addLayout(header);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
  layout->addWidget(divider);
  const auto section = [&](const QString& caption, const QString& text, const QString& colour) {
    layout->addWidget(sectionLabel(
        caption, QStringLiteral(
                     "color: %1; font-size: 10px; font-weight: 700; letter-spacing: 1.5px; margin-top: 10px;")
                     .arg(colour)));
    // Without text there is no "helpText" label, so sectionTexts() then returns fewer than three
    // entries.
    if (text.isEmpty()) return;
    auto* body = sectionLabel(text, QStringLiteral("color: rgba(255,255,255,220); font-size: 13px;"));
    body->setObjectName(QStringLiteral("helpText"));
    layout->addWidget(body);
  };
  section(QStringLiteral("WHAT IT SHOWS / DOES"), topic.whatItShows, QStringLiteral("#64FFDA"));
  section(QStringLiteral("CLICK ACTION"), topic.tapAction, QStringLiteral("#FFD740"));
  section(QStringLiteral("RELATED UI & STATE"), topic.related, QStringLiteral("#40C4FF"));
  host->installEventFilter(this);
  // Esc closes the sheet wherever the focus is in its window.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  place();
  show();
  raise();
}

QString HelpSheet::titleText() const {
  return findChild<QLabel*>(QStringLiteral("helpTitle"))->text();
}

QStringList HelpSheet::sectionTexts() const {
  QStringList texts;
  // Labels come back in the order they were added, which is the order of the section() calls in
  // the constructor.
  for (const QLabel* label : findChildren<QLabel*>(QStringLiteral("helpText"))) texts << label->text();
  return texts;
}

bool HelpSheet::eventFilter(QObject* watched, QEvent* event) {
  // The host's own resize handling still runs, because the filter returns false.
  if (watched == parent() && event->type() == QEvent::Resize) place();
  return false;
}

void HelpSheet::place() {
  const QWidget* host = parentWidget();
  // The sheet never grows taller than its host. With a size hint of 290 and a host 800 high it
  // gets height 300 and starts at y = 500.
  const int height = std::min(sizeHint().height() + 10, host->height());
  setGeometry(0, host->height() - height, host->width(), height);
}

void HelpSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The shape reaches 16 px below the widget, so its rounded bottom corners are clipped away and
  // the lower edge looks square.
  shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 16), 16, 16);  // top corners only
  p.fillPath(shape, QColor(0xFF18181C));
}

}  // namespace tessaly
