/*
 * Derives the list of strips from the workspace state and keeps a scrolling row of widgets matched
 * to it. The workspace's changed signal leads to refresh(), which compares newly computed keys
 * with shownKeys_: a different list tears the row down and rebuilds it, the same list only updates
 * the strips in place. Help targets hang on the strips' controls, so rebuildStrips() ends by
 * attaching them afresh. Drum strips live in drumGroup_ and not in strips_, which is why the
 * refresh methods visit both.
 */
#include "ui/mixer/MixerConsole.h"

#include <QComboBox>
#include <QSlider>
#include <QToolButton>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/workspace/TessalyDAWState.h"
#include "core/workspace/ScreenRules.h"
#include "ui/mixer/DrumSubmixerGroupWidget.h"
#include "ui/mixer/MixerColors.h"

namespace tessaly {

// Works on a copy of the target stems, because "drums" is added for ranking only. If the original
// mix is available and meterBridgeKeys() returns "vocals", "instrumental", "drums", the result is
// master, original, vocals, drums, synth.
std::vector<std::string> mixerStripKeys(const TessalyDAWStateBase& state) {
  std::vector<std::string> keys = {"master"};
  if (state.isOriginalMixAvailable) keys.push_back("original");
  // The tracks in the order of the stem chips; the drum bus stands where a
  // "drums" chip would.
  OrderedSet ranked = state.targetStems;
  if (hasDrumFamily(ranked)) ranked.insert("drums");
  for (const std::string& key : meterBridgeKeys(ranked))
    if (key != "instrumental") keys.push_back(key);
  keys.push_back("synth");
  return keys;
}

MixerConsole::MixerConsole(TessalyDAWState& workspace, MixerForm form, MixerEngineCalls calls,
                           QWidget* parent)
    : QFrame(parent),
      workspace_(workspace),
      form_(form),
      actions_(std::make_unique<MixerActions>(workspace, std::move(calls))) {
  setObjectName(QStringLiteral("mixerConsole"));
  if (form == MixerForm::docked) {
    setFixedHeight(kDockedHeight);
    setStyleSheet(QStringLiteral("#mixerConsole { background: %1; border-top: 4px solid black; }")
                      .arg(mixer_colors::consoleGrey.name()));
  } else {
    setStyleSheet(QStringLiteral("#mixerConsole { background: %1; border-top-left-radius: 20px; "
                                 "border-top-right-radius: 20px; }")
                      .arg(mixer_colors::consoleGrey.name()));
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("STUDIO MIXER"));
  title->setStyleSheet(QStringLiteral("font-weight: bold; letter-spacing: 2px;"));
  auto* close = new QToolButton;
  close->setAutoRaise(true);
  close->setText(form == MixerForm::docked ? QStringLiteral("\u25BC") : QStringLiteral("\u2715"));
  close->setToolTip(form == MixerForm::docked ? QStringLiteral("Hide the docked mixer")
                                              : QStringLiteral("Close the mixer"));
  connect(close, &QToolButton::clicked, this, &MixerConsole::closeRequested);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(close);
  layout->addLayout(header);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripArea_ = new QWidget;
  stripRow_ = new QHBoxLayout(stripArea_);
  stripRow_->setContentsMargins(0, 0, 0, 0);
  stripRow_->setSpacing(4);
  scroll->setWidget(stripArea_);
  layout->addWidget(scroll, 1);

  connect(&workspace_, &TessalyDAWState::changed, this, &MixerConsole::refresh);
  // shownKeys_ is still empty here and the computed list holds at least "master" and "synth", so
  // this first call always builds the strips. stripRow_ has to exist by then.
  refresh();
}

MixerConsole::~MixerConsole() = default;

// Searches strips_ only, so the "drums" entry gives null; that group is reached through
// drumGroup().
ChannelStrip* MixerConsole::strip(const std::string& key) const {
  for (ChannelStrip* s : strips_)
    if (s->stripInfo().key == key) return s;
  return nullptr;
}

void MixerConsole::rebuildStrips() {
  // Read before the old group is dropped, so a rebuild leaves an open kit open. After a rebuild
  // without drums the pointer is null, and a later group starts collapsed.
  const bool wasExpanded = drumGroup_ && drumGroup_->expanded();
  // takeAt() hands over the layout item but does not delete its widget, so the two are released
  // separately. Spacing and stretch items have no widget.
  while (QLayoutItem* item = stripRow_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop; without hiding, the old strip could stay on show beside
      // the new ones until then.
      w->hide();
      w->deleteLater();  // a strip may be inside its own signal handler
    }
    delete item;
  }
  strips_.clear();
  drumGroup_ = nullptr;
  for (const std::string& key : shownKeys_) {
    if (key == "synth") stripRow_->addSpacing(10);
    if (key == "drums") {
      drumGroup_ = new DrumSubmixerGroupWidget(*actions_, stripArea_);
      drumGroup_->setExpanded(wasExpanded);
      stripRow_->addWidget(drumGroup_);
      continue;
    }
    // The look of an ordinary stem strip; the special keys below replace it as a whole.
    StripInfo stripInfo{QString::fromStdString(key).toUpper(), key, mixer_colors::tealAccent,
                        StripKind::track, form_};
    if (key == "master") stripInfo = {"MASTER", key, mixer_colors::redAccent, StripKind::master, form_};
    if (key == "original") stripInfo = {"MIX", key, mixer_colors::blueGrey, StripKind::track, form_};
    if (key == "synth") stripInfo = {"SYNTH", key, mixer_colors::purpleAccent, StripKind::track, form_};
    auto* strip = new ChannelStrip(*actions_, stripInfo, stripArea_);
    strips_ << strip;
    stripRow_->addWidget(strip);
    if (key == "master") stripRow_->addSpacing(12);
  }
  stripRow_->addStretch();
  attachHelpTopics();
}

void MixerConsole::setHelp(std::function<bool()> isActive, TessalyHelpTarget::ShowHelp show) {
  helpActive_ = std::move(isActive);
  showHelp_ = std::move(show);
  attachHelpTopics();
}

// The strips are built anew when the tracks change, and their help with them
// (each target belongs to its control).
void MixerConsole::attachHelpTopics() {
  helpTargets_.clear();
  // Both callbacks are needed, so strips built before setHelp() get no targets; setHelp() calls
  // this method again to supply them.
  if (!helpActive_ || !showHelp_) return;
  const auto attach = [&](QWidget* control, HelpTopic topic) {
    // The null check lets the drum group be passed in even when the session has none.
    if (control) helpTargets_ << new TessalyHelpTarget(control, std::move(topic), helpActive_, showHelp_);
  };
  for (ChannelStrip* strip : strips_) {
    attach(strip->fader(), help::faders());
    attach(strip->panSlider(), help::faders());
    attach(strip->muteButton(), help::muteSolo());
    attach(strip->soloButton(), help::muteSolo());
    for (int i = 0; i < 4; ++i) attach(strip->slot(i), help::pluginRack());
  }
  attach(drumGroup_, help::drumBus());
  for (const auto& target : helpTargets_)
    if (target) target->refresh();
}

void MixerConsole::refreshMeters() {
  for (ChannelStrip* s : strips_) s->refreshMeter();
  if (drumGroup_) drumGroup_->refreshMeters();
}

void MixerConsole::refresh() {
  std::vector<std::string> keys = mixerStripKeys(workspace_.base);
  if (keys != shownKeys_) {
    // Stored before rebuildStrips(), which reads shownKeys_ to know what to build.
    shownKeys_ = std::move(keys);
    rebuildStrips();
    return;  // fresh strips read the state as they are built
  }
  for (ChannelStrip* s : strips_) s->refresh();
  if (drumGroup_) drumGroup_->refresh();
  for (const auto& target : helpTargets_)
    if (target) target->refresh();
}

}  // namespace tessaly
