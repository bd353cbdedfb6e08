#pragma once
// The parameter window of one effect ("Reverb Settings"…): one or two
// sliders that store their value in the track's mixer state at once and
// re-apply the strip's effects. Deletes itself when closed. UI thread only.

#include <QDialog>
#include <string>

#include "core/records/ChannelState.h"
#include "ui/mixer/MixerActions.h"

namespace tessaly {

class PluginSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  PluginSettingsDialog(MixerActions& actions, StripKind kind, std::string key, const QString& pluginName,
                       const QColor& colour, QWidget* parent);

 private:
  void addSlider(const QString& label, double ChannelState::*field, double min, double max);

  MixerActions& actions_;
  StripKind kind_;
  std::string key_;
};

// Opens the settings of `pluginName` for `key`, window-modal to `parent`.
void showPluginSettingsDialog(MixerActions& actions, StripKind kind, const std::string& key,
                              const QString& pluginName, const QColor& colour, QWidget* parent);

}  // namespace tessaly
