#pragma once
// One channel strip of the mixer console, top to bottom: label, level meter,
// four effect slots, mute and solo, the volume fader with its percentage,
// the pan slider with its label. Which parts appear depends on the strip's
// kind and the console's form. Reads the workspace at every `refresh()`;
// every control goes through MixerActions. UI thread only.

#include <QColor>
#include <QFrame>
#include <QList>
#include <string>

#include "ui/mixer/MixerActions.h"

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

namespace tessaly {

class ChannelVuMeter;

// The docked console's strips are wider; the floating console and the drum
// group use the narrow ones.
enum class MixerForm { docked, floating };

struct StripInfo {
  QString label;
  std::string key;
  QColor colour;
  StripKind kind = StripKind::track;
  MixerForm form = MixerForm::docked;
};

// The names an effect slot offers, "None" first.
const QStringList& pluginChoices();

class ChannelStrip : public QFrame {
  Q_OBJECT
 public:
  ChannelStrip(MixerActions& actions, StripInfo stripInfo, QWidget* parent = nullptr);

  // Re-reads the track's state (no control signals while doing so).
  void refresh();
  // The level meter alone, once per playback frame.
  void refreshMeter();

  const StripInfo& stripInfo() const { return info_; }
  ChannelVuMeter* meter() const { return meter_; }
  QComboBox* slot(int index) const { return slots_.value(index); }  // 0..3
  QSlider* fader() const { return fader_; }
  QSlider* panSlider() const { return pan_; }  // null when the strip has none
  QLabel* volumeLabel() const { return volumeLabel_; }
  QLabel* panLabel() const { return panLabel_; }
  QToolButton* muteButton() const { return mute_; }
  QToolButton* soloButton() const { return solo_; }

  // Header widgets placed above the label (the drum bus's expand button).
  void addHeaderWidget(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildSlots(QVBoxLayout* layout);
  void buildMuteSolo(QVBoxLayout* layout);
  void buildFader(QVBoxLayout* layout);
  void buildPan(QVBoxLayout* layout);
  bool hasEffectSlots() const { return info_.kind != StripKind::drumBus; }
  bool hasMuteSolo() const { return info_.kind != StripKind::master; }
  bool hasPan() const;
  double meterLevel() const;
  bool isActive() const;

  MixerActions& actions_;
  StripInfo info_;
  void fitTitle(int availableWidth);

  QHBoxLayout* header_ = nullptr;
  QLabel* title_ = nullptr;
  ChannelVuMeter* meter_ = nullptr;
  QList<QComboBox*> slots_;
  QList<QToolButton*> gears_;
  QToolButton* mute_ = nullptr;
  QToolButton* solo_ = nullptr;
  QSlider* fader_ = nullptr;
  QLabel* volumeLabel_ = nullptr;
  QSlider* pan_ = nullptr;
  QLabel* panLabel_ = nullptr;
};

}  // namespace tessaly
