/*
 * Keeps a copy of the latest pitch history and shows it in a tall inner widget that reads the copy
 * back whenever it paints. setHistory() stores the data, asks for a repaint and then scrolls; a
 * resize only scrolls again. Both paths end in centreLatestPitch().
 */
#include "ui/live/LiveScrollingCanvas.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "core/pitch/PitchLabels.h"
#include "core/records/NoteRecord.h"
#include "ui/live/LivePitchPainter.h"
#include "ui/timeline/PianoKeysPainter.h"

namespace tessaly {

namespace {

// The key strip lights the current pitch the way the timeline lights a
// sounding note: one note spanning the strip's playhead.
SharedDisplayNotes currentPitchAsNote(const PitchHistory& history) {
  // The exact pitch and its rounded row are stored separately: 68.6 gives display row 69 with an
  // actual value of 68.6, which keeps the 40 cent deviation. Without a current pitch the list
  // stays empty and no key is lit.
  auto notes = std::make_shared<DisplayNoteList>();
  if (!history.empty() && history.back()) {
    const double v = *history.back();
    const NoteRecord note(Json{{"isDeleted", false},
                               {"start_time", 0.0},
                               {"end_time", 1.0},
                               {"actual_midi", v},
                               {"display_midi", roundHalfAway(v)},
                               {"semitone_shift", 0},
                               {"cents_shift", 0}});
    notes->push_back(toDisplayNote(note));
  }
  return notes;
}

}  // namespace

// Holds no data of its own, just a reference to the canvas that owns it through setWidget().
class LiveScrollingCanvas::Content : public QWidget {
 public:
  explicit Content(const LiveScrollingCanvas& canvas) : canvas_(canvas) {
    setFixedHeight(kGridHeight);
    // Promises Qt that each paint covers the whole widget, which is why paintEvent() starts with a
    // black fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    PianoKeysSnapshot keys;
    keys.minMidi = kMinMidi;
    keys.maxMidi = kMaxMidi;
    keys.zoomY = kRowHeight;
    keys.isDrumTrack = false;
    // Falls inside the made-up note's span of 0 to 1, so the note counts as sounding.
    keys.playheadTime = 0.5;
    keys.displayNotes = currentPitchAsNote(canvas_.history_);
    PianoKeysPainter(keys).paint(p, QSizeF(kKeyWidth, kGridHeight));
    p.fillRect(QRectF(kKeyWidth, 0, kBorder, kGridHeight), Qt::black);
    const double traceLeft = kKeyWidth + kBorder;
    // The trace painter draws from x = 0, so the origin moves 62 px right, past the keys and the
    // border.
    p.translate(traceLeft, 0);
    LivePitchSnapshot trace{canvas_.history_, canvas_.historyLength_, kMinMidi, kMaxMidi, kRowHeight};
    LivePitchPainter(std::move(trace)).paint(p, QSizeF(width() - traceLeft, kGridHeight));
  }

 private:
  const LiveScrollingCanvas& canvas_;
};

LiveScrollingCanvas::LiveScrollingCanvas(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content's width follows the viewport while its fixed height stays, so it scrolls
  // vertically only.
  setWidgetResizable(true);
  setWidget(new Content(*this));
}

// For pitch 60 in a 480 px viewport the row centre is 24 × 24 + 12 = 588, giving an offset of 348.
// Pitch 84 would give −228 and is held at 0.
int LiveScrollingCanvas::centringOffset(double midi) const {
  const double centre = (kMaxMidi - midi) * kRowHeight + kRowHeight / 2.0;
  const int wanted = static_cast<int>(std::lround(centre - viewport()->height() / 2.0));
  return std::clamp(wanted, 0, verticalScrollBar()->maximum());
}

void LiveScrollingCanvas::setHistory(const PitchHistory& history, std::size_t historyLength) {
  history_ = history;
  historyLength_ = historyLength;
  widget()->update();
  centreLatestPitch();
}

void LiveScrollingCanvas::resizeEvent(QResizeEvent* event) {
  // The base class goes first because it updates the scroll range that the centring reads.
  QScrollArea::resizeEvent(event);
  centreLatestPitch();
}

void LiveScrollingCanvas::centreLatestPitch() {
  // Before the first layout the scroll range is not known yet.
  if (!isVisible() || verticalScrollBar()->maximum() <= 0) return;
  // Searches back from the newest entry past any gaps, so the view stays on the last heard pitch
  // during silence. A history without pitches leaves the scroll position alone.
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (!*it) continue;
    verticalScrollBar()->setValue(centringOffset(**it));
    return;
  }
}

}  // namespace tessaly
