/*
 * Moves microphone data to the screen by polling: a timer takes bytes from capture_ into chunk_,
 * hands them to tracker_, and redraws the header and canvas when the tracker reports a result. A
 * non-null capture_ is what counts as listening; _startLiveTracking() sets it and stopListening()
 * clears it.
 */
#include "ui/live/LivePedagogyView.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/pitch/PitchLabels.h"
#include "ui/live/LivePitchPainter.h"
#include "ui/live/LiveScrollingCanvas.h"
#include "ui/shell/MessageBar.h"
#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
const QString kDenied = QStringLiteral("Microphone permission denied. Check native OS settings.");
}

// A null opener is replaced here, so _startLiveTracking() calls openCapture_ without a check.
// onExit_ may stay null and is tested at each click.
LivePedagogyView::LivePedagogyView(std::function<void()> onExit, CaptureOpener openCapture, QWidget* parent)
    : QWidget(parent),
      onExit_(std::move(onExit)),
      openCapture_(openCapture ? std::move(openCapture) : CaptureOpener(&audio::openPortAudioCapture)) {
  setObjectName(QStringLiteral("livePedagogyView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("liveHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#liveHeader { background: rgba(0, 0, 0, 138); }"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 16, 16, 16);
  back_ = new QToolButton;
  back_->setObjectName(QStringLiteral("exitLiveMode"));
  back_->setText(QStringLiteral("\u2190"));
  back_->setToolTip(QStringLiteral("Exit Live Mode"));
  back_->setAutoRaise(true);
  connect(back_, &QToolButton::clicked, this, [this] {
    if (onExit_) onExit_();
  });
  row->addWidget(back_);
  auto* title = new QLabel(QStringLiteral("LIVE INTONATION TRACKER"));
  title->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;")
                           .arg(argb(LivePitchPainter::kTraceColor).name(QColor::HexRgb)));
  row->addWidget(title);
  row->addStretch();
  target_ = new QLabel;
  target_->setObjectName(QStringLiteral("liveTarget"));
  target_->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: bold;"));
  row->addWidget(target_);
  column->addWidget(header);

  canvas_ = new LiveScrollingCanvas;
  column->addWidget(canvas_, 1);
  messages_ = new MessageBar(this);

  drainTimer_ = new QTimer(this);
  drainTimer_->setInterval(kDrainIntervalMs);
  connect(drainTimer_, &QTimer::timeout, this, &LivePedagogyView::drainCapture);
  // Needs target_ and canvas_ to exist, since it writes to both. With no history yet the header
  // starts as "Listening...".
  refresh();
  // Once the view is on screen, so a refusal's message has somewhere to show.
  QTimer::singleShot(0, this, &LivePedagogyView::_startLiveTracking);
}

// The timer is a child widget's object freed later by the QWidget base, so its pointer is still
// valid here.
LivePedagogyView::~LivePedagogyView() {
  stopListening();
}

QString LivePedagogyView::_midiToNoteName(int midi) {
  return QString::fromStdString(noteName(midi));
}

void LivePedagogyView::_startLiveTracking() {
  auto opened = openCapture_();
  if (!opened) {
    // The desktop has no permission prompt: no input, or one that refuses
    // to open, is the refusal.
    qWarning().noquote() << QStringLiteral("\u274C ") + kDenied;
    qWarning().noquote() << "Live trainer: " + QString::fromStdString(opened.error());
    messages_->showMessage(kDenied, {Qt::white, QColor(0xD3, 0x2F, 0x2F), kDeniedMessageMs});
    return;
  }
  // The source is stored before the timer starts, because drainCapture() does nothing without one.
  capture_ = std::move(*opened);
  drainTimer_->start();
}

// Can be called repeatedly, or when no source was ever opened: stopping an idle timer and
// resetting a null pointer have no effect.
void LivePedagogyView::stopListening() {
  drainTimer_->stop();
  capture_.reset();
}

// chunk_ is a member so that its memory is reused; clearing it on each 10 ms tick empties it
// without giving up the capacity.
void LivePedagogyView::drainCapture() {
  if (!capture_) return;
  chunk_.clear();
  if (capture_->takeCaptured(chunk_) == 0) return;
  // Ticks for which the tracker returns 0 skip the label update and the repaint.
  if (tracker_.handleChunk(chunk_) > 0) refresh();
}

// Looks at the newest entry alone, so a gap there gives "Listening..." even when earlier entries
// hold pitches. A latest value of 68.6 rounds to 69 and reads "Target: A4".
QString LivePedagogyView::targetText() const {
  const PitchHistory& history = tracker_.history();
  if (history.empty() || !history.back()) return QStringLiteral("Listening...");
  return QStringLiteral("Target: ") + _midiToNoteName(roundHalfAway(*history.back()));
}

void LivePedagogyView::refresh() {
  target_->setText(targetText());
  canvas_->setHistory(tracker_.history());
}

}  // namespace tessaly
