#pragma once
// The studio mixer console: MASTER, MIX (when the original mix exists), one
// strip per stem, the drum bus group (when the session has drums) and SYNTH,
// scrolling horizontally under a "STUDIO MIXER" header. The docked form sits
// at the bottom of the workspace (260 px); the floating form is a sheet over
// it. Rebuilds its strips when the strip list changes and refreshes them on
// every workspace change. UI thread only; reads the workspace it is given.

#include <QFrame>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/help/TessalyHelpTarget.h"
#include "ui/mixer/ChannelStrip.h"
#include "ui/mixer/MixerActions.h"

class QHBoxLayout;

namespace tessaly {
struct TessalyDAWStateBase;
class TessalyDAWState;
}  // namespace tessaly

namespace tessaly {

class DrumSubmixerGroupWidget;

// The strips of the console in order (the drum group appears as one entry
// with key "drums").
std::vector<std::string> mixerStripKeys(const TessalyDAWStateBase& state);

class MixerConsole : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kDockedHeight = 260;

  MixerConsole(TessalyDAWState& workspace, MixerForm form, MixerEngineCalls calls, QWidget* parent = nullptr);
  ~MixerConsole() override;

  void refresh();
  // The strips' level meters alone, once per playback frame.
  void refreshMeters();
  MixerForm form() const { return form_; }
  ChannelStrip* strip(const std::string& key) const;
  DrumSubmixerGroupWidget* drumGroup() const { return drumGroup_; }
  MixerActions& actions() { return *actions_; }
  // Inspection mode for the strips' faders, mute/solo, plug-in slots and the
  // drum bus.
  void setHelp(std::function<bool()> isActive, TessalyHelpTarget::ShowHelp show);

 signals:
  // The header's down arrow (docked) or close button (floating).
  void closeRequested();

 private:
  void rebuildStrips();
  void attachHelpTopics();

  TessalyDAWState& workspace_;
  MixerForm form_;
  std::unique_ptr<MixerActions> actions_;
  QWidget* stripArea_;
  QHBoxLayout* stripRow_;
  QList<ChannelStrip*> strips_;
  std::function<bool()> helpActive_;
  TessalyHelpTarget::ShowHelp showHelp_;
  QList<QPointer<TessalyHelpTarget>> helpTargets_;  // owned by their controls
  DrumSubmixerGroupWidget* drumGroup_ = nullptr;
  std::vector<std::string> shownKeys_;
};

}  // namespace tessaly
