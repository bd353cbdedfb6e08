/*
 * Builds a row of flat glyph buttons once, in the constructor, and afterwards only recolours,
 * enables, hides or glows them. Clicks either change a plain field through workspace_.update() or
 * leave as signals for the owner to act on. The way back is refresh(), which reads the shared
 * workspace state and sets every button from it, handing the X-Ray, dual X-Ray and AI buttons to
 * their own helpers. Nothing here calls refresh(), so the owner must do so after construction and
 * whenever the state changes.
 */
#include "ui/workspace/ToolGroup.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

#include "app/workspace/TessalyDAWState.h"
#include "core/inspection/AiDetection.h"
#include "core/workspace/ScreenRules.h"
#include "ui/mixer/MixerColors.h"
#include "ui/shell/BusySpinner.h"

namespace tessaly {

namespace {

// Features of later releases: the buttons show but cannot be pressed.
const QString kComingSoon = QStringLiteral("Coming soon");

// Returned without a parent: adding the button to a layout gives it to that layout's widget, which
// then deletes it.
QToolButton* toolButton(const QString& glyph, const QString& tip) {
  auto* b = new QToolButton;
  b->setText(glyph);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setFixedSize(32, 32);
  return b;
}

// Replaces the button's whole style sheet, so nothing of an earlier colour or opacity remains.
// HexArgb keeps the alpha in the colour name: white at 0.4 becomes #66ffffff.
void paint(QToolButton* b, const QColor& colour, double opacity = 1.0) {
  QColor c = colour;
  c.setAlphaF(opacity);
  b->setStyleSheet(
      QStringLiteral("QToolButton { color: %1; font-size: 16px; }").arg(c.name(QColor::HexArgb)));
}

// The zero offset spreads the blur evenly on all sides, which makes a drop shadow look like a
// glow.
QGraphicsDropShadowEffect* redGlow(QWidget* owner) {
  auto* glow = new QGraphicsDropShadowEffect(owner);
  glow->setColor(mixer_colors::redAccent);
  glow->setBlurRadius(12);
  glow->setOffset(0, 0);
  return glow;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::VLine);
  line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
  return line;
}

}  // namespace

ToolGroup::ToolGroup(TessalyDAWState& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(4);
  mixer_ = toolButton(QStringLiteral("\U0001F39A"), QStringLiteral("Studio Mixer"));
  connect(mixer_, &QToolButton::clicked, this, &ToolGroup::mixerPressed);
  row->addWidget(mixer_);

  auto* strip = new QFrame;
  strip->setObjectName(QStringLiteral("toolStrip"));
  strip->setStyleSheet(
      QStringLiteral("#toolStrip { background: rgba(255,255,255,15); border-radius: 8px; }"));
  auto* tools = new QHBoxLayout(strip);
  tools->setContentsMargins(4, 0, 4, 0);
  tools->setSpacing(2);
  cut_ = toolButton(QStringLiteral("\u2702"), QStringLiteral("Cut / Mute Region (Tap to delete cut)"));
  // Cutting and pitch dragging would compete for the same gesture, so switching cut on also turns
  // dragging off within the same update. Switching cut off leaves the drag mode as it is and
  // restores no earlier choice.
  connect(cut_, &QToolButton::clicked, this, [this] {
    workspace_.update([&] {
      TessalyDAWStateBase& s = workspace_.base;
      s.cutMode = !s.cutMode;
      if (s.cutMode) s.dragMode = DragMode::off;
    });
  });
  dragMode_ = toolButton(QStringLiteral("\u2195"), QStringLiteral("Drag Pitch Mode"));
  // A press opens the menu at once, so this button needs no clicked handler of its own.
  dragMode_->setPopupMode(QToolButton::InstantPopup);
  auto* modes = new QMenu(dragMode_);
  // The helper may capture by reference because it runs only inside the constructor. The inner
  // handler outlives it and therefore copies the mode.
  const auto addMode = [&](const QString& label, DragMode mode) {
    connect(modes->addAction(label), &QAction::triggered, this,
            [this, mode] { workspace_.update([&] { workspace_.base.dragMode = mode; }); });
  };
  addMode(QStringLiteral("Normal (Off)"), DragMode::off);
  addMode(QStringLiteral("Semitone Drag"), DragMode::semitone);
  addMode(QStringLiteral("Micro-Tuning Drag"), DragMode::microTuning);
  dragMode_->setMenu(modes);
  render_ = toolButton(QStringLiteral("\U0001F442"), QStringLiteral("Preview pitch/DSP edits"));
  connect(render_, &QToolButton::clicked, this, &ToolGroup::renderPressed);
  xray_ = toolButton(QStringLiteral("\u2623"), QStringLiteral("Toggle X-Ray"));
  connect(xray_, &QToolButton::clicked, this, &ToolGroup::xrayPressed);
  // The spinners start without a parent and, like the buttons, join the strip when added to its
  // layout.
  xraySpinner_ = new BusySpinner(nullptr, 18);
  dualXray_ = toolButton(QStringLiteral("\u25CE"), QStringLiteral("Dual X-Ray Comparison"));
  connect(dualXray_, &QToolButton::clicked, this, &ToolGroup::dualXrayPressed);
  ai_ = toolButton(QStringLiteral("\U0001F916"), QStringLiteral("Detect AI Synthetic Vocals (experimental)"));
  connect(ai_, &QToolButton::clicked, this, &ToolGroup::aiPressed);
  aiSpinner_ = new BusySpinner(nullptr, 18);
  tools->addWidget(cut_);
  tools->addWidget(dragMode_);
  tools->addWidget(render_);
  tools->addWidget(divider());
  tools->addWidget(xray_);
  tools->addWidget(xraySpinner_);
  tools->addWidget(dualXray_);
  tools->addWidget(ai_);
  tools->addWidget(aiSpinner_);
  row->addWidget(strip);
}

void ToolGroup::refresh(bool dockedMixerShown) {
  const TessalyDAWStateBase& s = workspace_.base;
  paint(mixer_, dockedMixerShown ? QColor(Qt::white) : mixer_colors::orange);
  paint(cut_, s.cutMode ? mixer_colors::redAccent : QColor(Qt::white));
  paint(dragMode_, s.dragMode == DragMode::off        ? mixer_colors::greenAccent
                   : s.dragMode == DragMode::semitone ? mixer_colors::orange
                                                      : mixer_colors::yellowAccent);
  const bool dirty = s.dirtyStems.contains(s.activeStem);
  paint(render_, dirty ? mixer_colors::redAccent : QColor(Qt::white), dirty ? 1.0 : 0.4);
  // The effect is touched only when its presence disagrees with dirty, so repeated refreshes don't
  // build a new glow each time. The button owns its effect and deletes the old one when given
  // nullptr.
  if (dirty != (render_->graphicsEffect() != nullptr))
    render_->setGraphicsEffect(dirty ? redGlow(render_) : nullptr);
  // Colour and glow follow dirty alone, so a button that is red can still be disabled while
  // toolsIdle() is false or there are no notes.
  render_->setEnabled(toolsIdle(s) && !s.rawNotes().empty() && dirty);
  refreshXray();
  refreshDualXray();
  refreshAi();
}

void ToolGroup::refreshXray() {
  const TessalyDAWStateBase& s = workspace_.base;
  // Button and spinner trade places in the strip: exactly one of them is set visible.
  xray_->setVisible(!s.isXrayProcessing);
  xraySpinner_->setVisible(s.isXrayProcessing);
  const bool allowed = isActiveStemAvailable(s) && !isDrumFamilyKey(s.activeStem);
  xray_->setEnabled(toolsIdle(s) && allowed);
  // Brightness tells three cases apart: full amber when X-Ray is shown, 0.6 when it is hidden but
  // some note already has a contour, 0.25 when none has. Gray wins over all of these for an
  // unavailable or drum stem.
  if (!allowed)
    paint(xray_, Qt::gray);
  else if (s.xrayVisible)
    paint(xray_, mixer_colors::amber);
  else
    paint(xray_, mixer_colors::amber, anyNoteHasContour(&s.rawNotes()) ? 0.6 : 0.25);
}

void ToolGroup::refreshDualXray() {
  const TessalyDAWStateBase& s = workspace_.base;
  // Enabling depends on toolsIdle() alone and the colour is only a hint. A gray button can still
  // be pressed, so whoever receives dualXrayPressed must cope with fewer than two non-drum tracks.
  dualXray_->setEnabled(toolsIdle(s));
  if (s.isDualContourActive)
    paint(dualXray_, mixer_colors::cyanMark);
  else if (nonDrumTrackCount(s) > 1)
    paint(dualXray_, mixer_colors::magentaMark, 0.25);
  else
    paint(dualXray_, Qt::gray);
}

void ToolGroup::refreshAi() {
  const TessalyDAWStateBase& s = workspace_.base;
  ai_->setVisible(!s.isAiScanRunning);
  aiSpinner_->setVisible(s.isAiScanRunning);
  const bool available = isActiveStemAvailable(s);
  ai_->setEnabled(canStartAiInspection(s));
  // A result counts only while the active stem is available; otherwise the button is gray even if
  // one is stored. Without a result an available stem gives faint cyan.
  if (available && s.aiDetectionResult)
    paint(ai_, mixer_colors::cyanMark);
  else
    paint(ai_, available ? mixer_colors::cyanMark : QColor(Qt::gray), available ? 0.25 : 1.0);
}

}  // namespace tessaly
