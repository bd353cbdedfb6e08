/*
 * Builds a strip's controls once in the constructor, according to its kind and form, then keeps
 * them in step with the workspace. User input goes out through MixerActions with the strip's kind
 * and key; refresh() brings the stored state back in, with slider signals blocked so that showing
 * a value does not count as an edit. refreshMeter() is the light path that touches the level
 * alone. Volume and pan travel as integer slider steps, hundredths of the stored value.
 */
#include "ui/mixer/ChannelStrip.h"
#include "ui/shell/UiText.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/workspace/TessalyDAWState.h"
#include "core/workspace/ScreenRules.h"
#include "ui/mixer/ChannelVuMeter.h"
#include "ui/mixer/MixerColors.h"
#include "ui/mixer/PluginSettingsDialog.h"

namespace tessaly {

namespace {

constexpr int kFaderSteps = 100;  // slider steps per 1.0 of volume or pan

// The strip is laid out to fit the docked console (260 px high) with every
// value readable: compact effect slots, the pan value beside its slider, and
// a fader that takes what height is left.
constexpr int kSlotHeight = 18;
constexpr int kSlotSpacing = 2;
// 4 * 18 + 3 * 2 = 78 px; a drum bus, which has no slots, leaves the same height blank.
constexpr int kSlotBlockHeight = 4 * kSlotHeight + 3 * kSlotSpacing;
constexpr int kButtonHeight = 18;
constexpr int kPanRowHeight = 18;
constexpr int kPanLabelWidth = 30;
constexpr int kMinFaderHeight = 40;

// Docked strips get 86 px and floating ones 68; the drum bus and its members take 68 in either
// form.
int stripWidth(const StripInfo& stripInfo) {
  if (stripInfo.kind == StripKind::drumBus || stripInfo.kind == StripKind::drumMember) return 68;
  return stripInfo.form == MixerForm::docked ? 86 : 68;
}

QToolButton* smallButton(const QString& text, const QString& tip) {
  auto* b = new QToolButton;
  b->setText(uiText(text));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

const QStringList& pluginChoices() {
  static const QStringList names = {"None", "Compressor", "EQ", "Reverb", "Overdrive"};
  return names;
}

ChannelStrip::ChannelStrip(MixerActions& actions, StripInfo stripInfo, QWidget* parent)
    : QFrame(parent), actions_(actions), info_(std::move(stripInfo)) {
  setObjectName(QString::fromStdString("strip_" + info_.key));
  setFixedWidth(stripWidth(info_));
  const bool master = info_.kind == StripKind::master;
  const bool bus = info_.kind == StripKind::drumBus;
  QColor fill = master ? info_.colour : QColor(0, 0, 0, 222);
  // The master shows its colour as a faint wash, alpha 26 of 255; the drum bus below uses 38.
  if (master) fill.setAlpha(26);
  if (bus) fill = QColor(info_.colour.red(), info_.colour.green(), info_.colour.blue(), 38);
  QColor border = master || bus ? info_.colour : QColor(255, 255, 255, 61);
  if (info_.kind == StripKind::drumMember) border.setAlpha(77);
  // The selector is the object name, which keeps this style off the child widgets, so
  // setObjectName() has to come first.
  setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 6px; }")
                    .arg(objectName(), fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  header_ = new QHBoxLayout;
  header_->setSpacing(2);
  title_ = new QLabel;
  title_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: 10px; border: none;")
                            .arg(info_.colour.name()));
  title_->setToolTip(info_.label);
  // Relies on the fixed width set above: a docked track leaves 86 - 12 = 74 px for the name.
  fitTitle(width() - 12);
  header_->addWidget(title_, 1);
  layout->addLayout(header_);
  meter_ = new ChannelVuMeter;
  layout->addWidget(meter_, 0, Qt::AlignHCenter);
  if (hasEffectSlots())
    buildSlots(layout);
  else
    layout->addSpacing(kSlotBlockHeight);  // keeps the faders of a row level
  if (hasMuteSolo()) buildMuteSolo(layout);
  buildFader(layout);
  if (hasPan())
    buildPan(layout);
  else if (bus)
    layout->addSpacing(kPanRowHeight);
  // Must come last: refresh() uses the meter, fader and volume label without null checks.
  refresh();
}

bool ChannelStrip::hasPan() const {
  switch (info_.kind) {
    case StripKind::master:
      // A floating master has no pan slider, and no blank space is kept for it.
      return info_.form == MixerForm::docked;
    case StripKind::drumBus:
      return false;
    default:
      return true;
  }
}

void ChannelStrip::addHeaderWidget(QWidget* widget) {
  header_->insertWidget(0, widget);
  // The title gives up the widget's width and the gap: on a 68 px strip a 16 px widget leaves 68 -
  // 12 - 16 - 2 = 38 px.
  fitTitle(width() - 12 - widget->sizeHint().width() - header_->spacing());
}

// The strip's name, shortened with an ellipsis to what the header leaves.
void ChannelStrip::fitTitle(int availableWidth) {
  // Shortens the full label, not the text shown, so a later call with more room brings letters
  // back.
  title_->setText(title_->fontMetrics().elidedText(info_.label, Qt::ElideRight, availableWidth));
}

void ChannelStrip::buildSlots(QVBoxLayout* layout) {
  auto* block = new QVBoxLayout;
  block->setSpacing(kSlotSpacing);
  for (int i = 0; i < 4; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    auto* combo = new QComboBox;
    combo->addItems(pluginChoices());
    combo->setFixedHeight(kSlotHeight);
    combo->setToolTip(QStringLiteral("Effect slot %1").arg(i + 1));
    auto* gear = smallButton(QStringLiteral("\u2699"), QStringLiteral("Effect settings"));
    gear->setFixedSize(16, kSlotHeight);
    // MixerActions and pluginSlot() count slots from 1, while slots_ and slot() count from 0.
    const int slot = i + 1;
    // activated fires for a user's choice only, not for setCurrentText() in refresh().
    connect(combo, &QComboBox::activated, this, [this, combo, slot] {
      actions_.choosePlugin(info_.kind, info_.key, slot, combo->currentText().toStdString());
    });
    // The combo is read at click time, so the dialog opens for the effect selected then.
    connect(gear, &QToolButton::clicked, this, [this, combo] {
      showPluginSettingsDialog(actions_, info_.kind, info_.key, combo->currentText(), info_.colour, window());
    });
    row->addWidget(combo, 1);
    row->addWidget(gear);
    block->addLayout(row);
    // Both lists grow together, because refresh() uses one index for combo and gear.
    slots_ << combo;
    gears_ << gear;
  }
  layout->addLayout(block);
}

void ChannelStrip::buildMuteSolo(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  mute_ = smallButton(QStringLiteral("\U0001F50A"), QStringLiteral("Mute"));
  solo_ = smallButton(QStringLiteral("\U0001F3A7"), QStringLiteral("Solo"));
  mute_->setCheckable(true);
  solo_->setCheckable(true);
  mute_->setFixedHeight(kButtonHeight);
  solo_->setFixedHeight(kButtonHeight);
  // Uses clicked, not toggled: setChecked() in refresh() can emit toggled, which would flip the
  // state again.
  connect(mute_, &QToolButton::clicked, this, [this] { actions_.toggleMute(info_.kind, info_.key); });
  connect(solo_, &QToolButton::clicked, this, [this] { actions_.toggleSolo(info_.kind, info_.key); });
  row->addWidget(mute_);
  row->addWidget(solo_);
  layout->addLayout(row);
}

void ChannelStrip::buildFader(QVBoxLayout* layout) {
  fader_ = new QSlider(Qt::Vertical);
  // Steps 0 to 150 stand for volumes 0.0 to 1.5, so step 100 is 1.0.
  fader_->setRange(0, 150);
  fader_->setToolTip(QStringLiteral("Volume (double-click: 100%)"));
  fader_->setMinimumHeight(kMinFaderHeight);
  fader_->installEventFilter(this);
  connect(fader_, &QSlider::valueChanged, this,
          [this](int v) { actions_.setVolume(info_.kind, info_.key, double(v) / kFaderSteps, true); });
  layout->addWidget(fader_, 1, Qt::AlignHCenter);
  volumeLabel_ = new QLabel;
  volumeLabel_->setAlignment(Qt::AlignCenter);
  volumeLabel_->setStyleSheet(QStringLiteral("font-size: 10px; border: none;"));
  layout->addWidget(volumeLabel_);
}

void ChannelStrip::buildPan(QVBoxLayout* layout) {
  pan_ = new QSlider(Qt::Horizontal);
  pan_->setRange(-kFaderSteps, kFaderSteps);
  pan_->setToolTip(QStringLiteral("Pan (double-click: centre)"));
  pan_->installEventFilter(this);
  pan_->setFixedHeight(kPanRowHeight);
  connect(pan_, &QSlider::valueChanged, this,
          [this](int v) { actions_.setPan(info_.kind, info_.key, double(v) / kFaderSteps, true); });
  panLabel_ = new QLabel;
  panLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panLabel_->setStyleSheet(QStringLiteral("font-size: 10px; border: none;"));
  panLabel_->setFixedWidth(kPanLabelWidth);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  row->addWidget(pan_, 1);
  row->addWidget(panLabel_);
  layout->addLayout(row);
}

// Sees the events of the fader and, where there is one, the pan slider before they do. The reset
// goes through MixerActions and does not move the slider here; refresh() does that from the stored
// value.
bool ChannelStrip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonDblClick) return QFrame::eventFilter(watched, event);
  if (watched == fader_) actions_.setVolume(info_.kind, info_.key, 1.0, false);
  if (watched == pan_) actions_.setPan(info_.kind, info_.key, 0.0, false);
  return true;  // the reset replaces the slider's own double-click handling
}

// Master and drum bus count as active when there is any active source; other strips need their own
// key among the sources.
bool ChannelStrip::isActive() const {
  const OrderedSet& sources = actions_.workspace().base.activeSources;
  if (info_.kind == StripKind::master || info_.kind == StripKind::drumBus) return !sources.empty();
  return sources.contains(info_.key);
}

// Zero when playback is stopped or the strip is inactive or muted, and also when no level is
// recorded for its key.
double ChannelStrip::meterLevel() const {
  TessalyDAWStateBase& s = actions_.workspace().base;
  if (!s.isPlaying || !isActive() || s.getChannelState(info_.key).isMuted) return 0.0;
  const double* level = s.meterLevels.find(info_.key);
  return level ? *level : 0.0;
}

void ChannelStrip::refreshMeter() {
  meter_->setLevel(meterLevel());
}

void ChannelStrip::refresh() {
  TessalyDAWStateBase& s = actions_.workspace().base;
  ChannelState& state = s.getChannelState(info_.key);
  meter_->setLevel(meterLevel());
  for (int i = 0; i < slots_.size(); ++i) {
    const QString name = QString::fromStdString(pluginSlot(state, i + 1));
    const QSignalBlocker block(slots_[i]);
    slots_[i]->setCurrentText(name);
    // With no effect chosen the gear is disabled and blanked, but its fixed size keeps the row's
    // layout steady.
    const bool none = name == "None";
    slots_[i]->setStyleSheet(QStringLiteral("font-size: 8px; color: %1;")
                                 .arg(none ? QStringLiteral("rgba(255,255,255,120)") : info_.colour.name()));
    gears_[i]->setEnabled(!none);
    gears_[i]->setText(none ? QString() : QStringLiteral("\u2699"));
  }
  // mute_ and solo_ are created together, so this one check covers both; the master has neither.
  if (mute_) {
    mute_->setChecked(state.isMuted);
    mute_->setText(state.isMuted ? QStringLiteral("\U0001F507") : QStringLiteral("\U0001F50A"));
    mute_->setStyleSheet(state.isMuted ? QStringLiteral("color: %1;").arg(mixer_colors::redAccent.name())
                                       : QString());
    const bool soloed = s.soloedStems.contains(info_.key);
    solo_->setChecked(soloed);
    solo_->setStyleSheet(soloed ? QStringLiteral("color: %1;").arg(mixer_colors::yellowAccent.name())
                                : QStringLiteral("color: rgba(255,255,255,110);"));
  }
  {
    // Without the blocker, setValue() would send the rounded step back as an edit: a stored 0.333
    // shows as step 33 and would be written as 0.33.
    const QSignalBlocker block(fader_);
    fader_->setValue(static_cast<int>(std::lround(state.volume * kFaderSteps)));
  }
  // Qualified because the member volumeLabel() hides the free function of that name. The text
  // comes from the stored volume, not from the rounded step.
  volumeLabel_->setText(QString::fromStdString(tessaly::volumeLabel(state.volume)));
  if (pan_) {
    const QSignalBlocker block(pan_);
    pan_->setValue(static_cast<int>(std::lround(state.pan * kFaderSteps)));
    panLabel_->setText(QString::fromStdString(tessaly::panLabel(state.pan)));
  }
}

}  // namespace tessaly
