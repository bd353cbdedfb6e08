#pragma once
// The drum bus group of the mixer console: the "DRUM BUS" strip and, when
// expanded, one strip per kit piece. The expanded flag is the group's only
// state of its own. UI thread only.

#include <QList>
#include <QWidget>

#include "ui/mixer/MixerActions.h"

class QHBoxLayout;
class QToolButton;

namespace tessaly {

class ChannelStrip;

struct DrumMember {
  const char* key;
  const char* label;
  unsigned colour;  // ARGB
};
// Kick, snare, hi-hat, toms, cymbals, in that order.
const QList<DrumMember>& drumMembers();

class DrumSubmixerGroupWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DrumSubmixerGroupWidget(MixerActions& actions, QWidget* parent = nullptr);

  void refresh();
  void refreshMeters();
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  ChannelStrip* busStrip() const { return bus_; }
  const QList<ChannelStrip*>& memberStrips() const { return members_; }

 private:
  MixerActions& actions_;
  QHBoxLayout* row_;
  ChannelStrip* bus_;
  QToolButton* expandButton_;
  QList<ChannelStrip*> members_;
  bool expanded_ = false;
};

}  // namespace tessaly
