/*
 * Builds the drum section of the mixer as one row: a bus strip followed by one strip per entry of
 * drumMembers(). The member strips are created once and afterwards only shown or hidden, so
 * expanding needs no rebuilding. setExpanded() keeps the flag, the arrow and the visibility in
 * step, and both refresh methods read the flag to pass over hidden strips.
 */
#include "ui/mixer/DrumSubmixerGroupWidget.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "ui/mixer/ChannelStrip.h"

namespace tessaly {

// The function-local static is built on the first call and lives on, so the returned reference
// stays valid. The list order is also the order of the strips in the row.
const QList<DrumMember>& drumMembers() {
  static const QList<DrumMember> members = {{"kick", "KICK", 0xFFFF2A00},
                                            {"snare", "SNARE", 0xFFFF5500},
                                            {"hihat", "HI-HAT", 0xFFFF8800},
                                            {"toms", "TOMS", 0xFFFF3344},
                                            {"cymbals", "CYMBALS", 0xFFFFB700}};
  return members;
}

DrumSubmixerGroupWidget::DrumSubmixerGroupWidget(MixerActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(0, 0, 0, 0);
  // As wide as its shown strips: the console's trailing stretch takes the rest.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  row_->setSpacing(4);
  bus_ = new ChannelStrip(actions_, {"DRUM BUS", "drums", QColor::fromRgba(0xFFFF2A00), StripKind::drumBus},
                          this);
  expandButton_ = new QToolButton;
  expandButton_->setAutoRaise(true);
  expandButton_->setToolTip(QStringLiteral("Show or hide the kit pieces"));
  // Reads expanded_ at the moment of the click, so it toggles whatever state setExpanded() last
  // left.
  connect(expandButton_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  bus_->addHeaderWidget(expandButton_);
  row_->addWidget(bus_);
  for (const DrumMember& m : drumMembers()) {
    auto* strip =
        new ChannelStrip(actions_, {m.label, m.key, QColor::fromRgba(m.colour), StripKind::drumMember}, this);
    strip->setVisible(false);
    row_->addWidget(strip);
    members_ << strip;
  }
  // Needs the button and the filled member list, so it comes last; it also gives the button its
  // first arrow.
  setExpanded(false);
}

void DrumSubmixerGroupWidget::setExpanded(bool expanded) {
  expanded_ = expanded;
  expandButton_->setText(expanded ? QStringLiteral("\u25C0") : QStringLiteral("\u25B6"));
  for (ChannelStrip* strip : members_) strip->setVisible(expanded);
}

void DrumSubmixerGroupWidget::refreshMeters() {
  bus_->refreshMeter();
  if (expanded_)
    for (ChannelStrip* strip : members_) strip->refreshMeter();
}

void DrumSubmixerGroupWidget::refresh() {
  bus_->refresh();
  if (expanded_)
    for (ChannelStrip* strip : members_) strip->refresh();
}

}  // namespace tessaly
