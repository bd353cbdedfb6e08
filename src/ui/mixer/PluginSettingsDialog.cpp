/*
 * Builds a window of sliders for one effect, chosen by its name, and ties each slider to a double
 * field of ChannelState through a member pointer. addSlider() does the shared work: it scales the
 * field's range to slider steps, and on each move it converts the step back, shows it, stores it
 * and has MixerActions re-apply the effects. A name without a branch yields a window with only its
 * title and the Close button.
 */
#include "ui/mixer/PluginSettingsDialog.h"
#include "ui/shell/DialogFrame.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/workspace/TessalyDAWState.h"
#include "core/mixing/MixingRules.h"
#include "core/records/ChannelState.h"

namespace tessaly {

namespace {
// QSlider counts in integers, so a field's range is split into 1000 steps: 0.001 for a 0..1 field,
// 0.06 dB for the threshold, 0.019 for the ratio.
constexpr int kSliderSteps = 1000;

// The value of a setting as the user reads it, with its unit.
QString valueText(double ChannelState::*field, double value) {
  if (field == &ChannelState::eqCutoff) return QString::number(std::lround(sliderToFrequency(value))) + " Hz";
  if (field == &ChannelState::compressorThreshold) return QString::number(value, 'f', 1) + " dB";
  if (field == &ChannelState::compressorRatio) return QString::number(value, 'f', 1) + ":1";
  return QString::number(std::lround(value * 100)) + " %";
}
}  // namespace

PluginSettingsDialog::PluginSettingsDialog(MixerActions& actions, StripKind kind, std::string key,
                                           const QString& pluginName, const QColor& colour, QWidget* parent)
    : QDialog(parent), actions_(actions), kind_(kind), key_(std::move(key)) {
  // Because closing deletes the object, it has to be created with new, as
  // showPluginSettingsDialog() does.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(pluginName + QStringLiteral(" Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(pluginName + QStringLiteral(" Settings"));
  title->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(colour.name()));
  layout->addWidget(title);
  frameDialog(this);
  if (pluginName == "Reverb") {
    addSlider(QStringLiteral("Mix (Wet/Dry)"), &ChannelState::reverbMix, 0, 1);
    addSlider(QStringLiteral("Room Size"), &ChannelState::reverbRoomSize, 0, 1);
  } else if (pluginName == "EQ") {
    addSlider(QStringLiteral("Low-Pass Cutoff (Hz)"), &ChannelState::eqCutoff, 0, 1);
  } else if (pluginName == "Overdrive") {
    addSlider(QStringLiteral("Harmonic Drive (Saturation)"), &ChannelState::overdriveAmount, 0, 1);
  } else if (pluginName == "Compressor") {
    addSlider(QStringLiteral("Threshold (dB)"), &ChannelState::compressorThreshold, -60, 0);
    addSlider(QStringLiteral("Ratio (X:1)"), &ChannelState::compressorRatio, 1, 20);
  }
  auto* close = new QPushButton(QStringLiteral("Close"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
}

void PluginSettingsDialog::addSlider(const QString& label, double ChannelState::*field, double min,
                                     double max) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(label), 1);
  auto* shown = new QLabel;
  shown->setObjectName(label + QStringLiteral(" value"));
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(shown);
  // layout() returns a plain QLayout; the cast relies on the constructor having installed a
  // QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(label);
  slider->setRange(0, kSliderSteps);
  const double current = actions_.workspace().base.getChannelState(key_).*field;
  // Set before valueChanged is connected, so opening the window stores and applies nothing. A
  // ratio of 4 gives (4 - 1) / 19 * 1000 = 157.9, hence step 158, which would read back as 4.002.
  slider->setValue(static_cast<int>(std::lround((current - min) / (max - min) * kSliderSteps)));
  shown->setText(valueText(field, current));
  connect(slider, &QSlider::valueChanged, this, [this, field, min, max, shown](int step) {
    // For the threshold, step 250 gives -60 + 60 * 250 / 1000 = -45. The product is already a
    // double when it is divided, so no fraction is lost.
    const double value = min + (max - min) * step / kSliderSteps;
    shown->setText(valueText(field, value));
    // Looked up by key on each move, so no reference into the state is kept between events. It
    // must be stored before reapplyPlugins(), which receives only the kind and the key.
    actions_.workspace().base.getChannelState(key_).*field = value;
    actions_.reapplyPlugins(kind_, key_);
  });
  layout()->addWidget(slider);
}

void showPluginSettingsDialog(MixerActions& actions, StripKind kind, const std::string& key,
                              const QString& pluginName, const QColor& colour, QWidget* parent) {
  auto* dialog = new PluginSettingsDialog(actions, kind, key, pluginName, colour, parent);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
}

}  // namespace tessaly
