/*
 * Shows the session's stems as a sideways row of chips and passes the user's gestures on. A chip
 * keeps no copy of the mixer or stem state: refresh() and paintEvent() read the shared workspace
 * each time, and its buttons change that state through MixerActions or update(). Clicks and hide
 * requests travel as signals from the chip through the bridge to whoever listens there. The bridge
 * makes new chips only when the list of keys changes; otherwise it refreshes those it has, and
 * refreshMeters() repaints just their level bars.
 */
#include "ui/workspace/StemMeterBridge.h"
#include "ui/shell/UiText.h"

#include "app/workspace/DawAudioController.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/StemAnalysisResult.h"
#include "core/workspace/ScreenRules.h"
#include "ui/mixer/ChannelVuMeter.h"
#include "ui/mixer/MixerActions.h"
#include "ui/mixer/MixerColors.h"

namespace tessaly {

namespace {

QToolButton* chipButton(const QString& text, const QString& tip) {
  auto* b = new QToolButton;
  b->setText(uiText(text));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setFixedSize(18, 18);
  return b;
}

}  // namespace

StemChip::StemChip(TessalyDAWState& workspace, MixerActions& mixer, std::string key, QWidget* parent)
    : QWidget(parent), workspace_(workspace), mixer_(mixer), key_(std::move(key)) {
  // The key is part of the object name, so the chip for "vocals" can be found as "chip_vocals".
  setObjectName(QString::fromStdString("chip_" + key_));
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  auto* top = new QHBoxLayout;
  mute_ = chipButton(QStringLiteral("\U0001F50A"), QStringLiteral("Mute"));
  solo_ = chipButton(QStringLiteral("\U0001F3A7"), QStringLiteral("Solo"));
  // The click only asks for the change; the icon and colour follow when refresh() next reads the
  // mixer state.
  connect(mute_, &QToolButton::clicked, this, [this] { mixer_.toggleMute(StripKind::track, key_); });
  connect(solo_, &QToolButton::clicked, this, [this] { mixer_.toggleSolo(StripKind::track, key_); });
  top->addWidget(mute_);
  top->addStretch();
  top->addWidget(solo_);
  layout->addLayout(top);
  layout->addStretch();
  nudgeRow_ = new QWidget;
  auto* nudgeLayout = new QHBoxLayout(nudgeRow_);
  nudgeLayout->setContentsMargins(0, 0, 0, 0);
  auto* minus = chipButton(QStringLiteral("\u2212"), QStringLiteral("Shift the track 0.1 s earlier"));
  auto* plus = chipButton(QStringLiteral("+"), QStringLiteral("Shift the track 0.1 s later"));
  nudgeValue_ = new QLabel;
  nudgeValue_->setAlignment(Qt::AlignCenter);
  nudgeValue_->setStyleSheet(QStringLiteral("font-size: 9px;"));
  connect(minus, &QToolButton::clicked, this, [this] { nudge(-0.1); });
  connect(plus, &QToolButton::clicked, this, [this] { nudge(0.1); });
  nudgeLayout->addWidget(minus);
  nudgeLayout->addWidget(nudgeValue_, 1);
  nudgeLayout->addWidget(plus);
  layout->addWidget(nudgeRow_);
  layout->addSpacing(10);  // the level meter is painted here
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  // Fires while the button is still down. The request goes out at once, and the later release
  // finds the timer stopped and sends no tap.
  connect(&longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    emit hideRequested(key_);
  });
  refresh();
}

// Changes the stored offset inside update() and only then seeks, so that the players are placed
// with the new value.
void StemChip::nudge(double delta) {
  workspace_.update([&] {
    double& offset = workspace_.base.stemNudge[key_];
    offset = nudgedOffset(offset, delta);
  });
  // The voice moves at once, also while playing: every voice is placed again
  // at the playhead with its offset.
  workspace_.audio().seekAllPlayers(workspace_.base.playheadTime);
}

void StemChip::refresh() {
  const TessalyDAWStateBase& s = workspace_.base;
  // A stem the server cannot make is shown but cannot be asked for.
  const bool offered = isStemOffered(s, key_);
  setEnabled(offered);
  setToolTip(offered ? QStringLiteral("Click: edit this track. Hold (or right-click): hide it.")
                     : QString::fromUtf8(kStemUnavailableText));
  const ChannelState* state = s.mixerState.find(key_);
  // A key without a mixer entry counts as not muted.
  const bool muted = state && state->isMuted;
  mute_->setText(muted ? QStringLiteral("\U0001F507") : QStringLiteral("\U0001F50A"));
  mute_->setStyleSheet(muted ? QStringLiteral("color: %1;").arg(mixer_colors::redAccent.name()) : QString());
  const bool soloed = s.soloedStems.contains(key_);
  solo_->setStyleSheet(soloed ? QStringLiteral("color: %1;").arg(mixer_colors::yellowAccent.name())
                              : QStringLiteral("color: rgba(255,255,255,110);"));
  nudgeRow_->setVisible(s.showNudgeControls);
  const double* offset = s.stemNudge.find(key_);
  nudgeValue_->setText(QString::number(offset ? *offset : 0.0, 'f', 1) + "s");
  // The name, border and level are painted by paintEvent(), not held in child widgets, so they
  // need a repaint of their own to follow the state.
  update();
}

void StemChip::paintEvent(QPaintEvent*) {
  const TessalyDAWStateBase& s = workspace_.base;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool active = s.activeStem == key_;
  const ChannelState* state = s.mixerState.find(key_);
  const bool muted = state && state->isMuted;
  p.setPen(active ? QPen(QColor(0x44, 0x8A, 0xFF), 2) : QPen(QColor(255, 255, 255, 40), 1));
  p.setBrush(active ? QColor(0x2A, 0x2F, 0x3A) : QColor(0x15, 0x15, 0x18));
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  QFont font = p.font();
  font.setPixelSize(11);
  font.setBold(true);
  font.setItalic(muted);
  p.setFont(font);
  // The order decides: an active chip is white even when muted or disabled, and only the italics
  // then show the mute.
  p.setPen(active                  ? Qt::white
           : muted || !isEnabled() ? QColor(255, 255, 255, 90)
                                   : QColor(255, 255, 255, 190));
  QString label = QString::fromStdString(key_).toUpper();
  // The hourglass marks a stem that is not yet among the generated ones.
  if (!s.generatedStems.contains(key_)) label += QStringLiteral(" \u231B");
  const QRectF labelBox(4, 20, width() - 8, 16);
  p.drawText(labelBox, Qt::AlignCenter,
             p.fontMetrics().elidedText(label, Qt::ElideRight, int(labelBox.width())));
  // The level while playing; a stopped transport leaves the meter dark
  // rather than frozen at its last frame.
  const double* level = s.meterLevels.find(key_);
  paintHorizontalVuMeter(p, meterRect(), litSegmentCount(level && s.isPlaying ? *level : 0.0));
}

// On the 96 px chip the bar is 84 px wide and 6 px high, and lies within the space the constructor
// leaves free at the bottom. paintEvent() and refreshMeter() share this rectangle, so the area
// repainted is the area drawn.
QRect StemChip::meterRect() const {
  return QRect(6, height() - 10, width() - 12, 6);
}

void StemChip::refreshMeter() {
  // paintEvent() still runs in full, but Qt clips its output to this rectangle.
  update(meterRect());
}

void StemChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  longPressed_ = false;
  longPress_.start();
}

void StemChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Read before stop(), which would make it false. A 200 ms press is still pending and counts as a
  // tap; after 600 ms the timer has fired at 500 and the release does nothing.
  const bool wasPending = longPress_.isActive();
  longPress_.stop();
  // Letting go outside the chip cancels the click.
  if (wasPending && !longPressed_ && rect().contains(event->position().toPoint())) emit tapped(key_);
}

void StemChip::contextMenuEvent(QContextMenuEvent* event) {
  // Accepted so that the event does not go on to the parent widget.
  event->accept();
  emit hideRequested(key_);
}

StemMeterBridge::StemMeterBridge(TessalyDAWState& workspace, MixerActions& mixer, QWidget* parent)
    : QScrollArea(parent), workspace_(workspace), mixer_(mixer) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setToolTip(QStringLiteral("Tracks of the session"));
  strip_ = new QWidget;
  row_ = new QHBoxLayout(strip_);
  row_->setContentsMargins(4, 2, 4, 2);
  row_->setSpacing(4);
  // The stretch stays last, since chips are inserted in front of it, and keeps them packed to the
  // left.
  row_->addStretch();
  setWidget(strip_);
  refresh();
}

// Returns null when no chip on show has this key.
StemChip* StemMeterBridge::chip(const std::string& key) const {
  for (StemChip* c : chips_)
    if (c->key() == key) return c;
  return nullptr;
}

void StemMeterBridge::refreshMeters() {
  for (StemChip* c : chips_) c->refreshMeter();
}

void StemMeterBridge::refresh() {
  std::vector<std::string> keys = meterBridgeKeys(workspace_.base.targetStems);
  // The order counts too: the same keys in a different order also rebuild the row.
  if (keys != shownKeys_) {
    for (StemChip* c : chips_) {
      // Hidden at once, because the deletion waits for the event loop and the old chip would
      // otherwise stand beside the new ones until then.
      c->hide();
      c->deleteLater();  // the chip may be inside its own signal handler
    }
    chips_.clear();
    shownKeys_ = std::move(keys);
    int index = 0;
    for (const std::string& key : shownKeys_) {
      auto* c = new StemChip(workspace_, mixer_, key, strip_);
      connect(c, &StemChip::tapped, this, &StemMeterBridge::chipTapped);
      connect(c, &StemChip::hideRequested, this, &StemMeterBridge::hideRequested);
      row_->insertWidget(index++, c);
      chips_ << c;
    }
    // New chips have already refreshed themselves in their constructor.
    return;
  }
  for (StemChip* c : chips_) c->refresh();
}

}  // namespace tessaly
