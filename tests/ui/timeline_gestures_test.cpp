/*
 * Checks how pointer gestures on the timeline canvas turn into note shifts, cut regions, scrolling
 * and zoom. A test picks a mode in the workspace state, sends drags, taps or single mouse events
 * at canvas positions, and reads back the note, the undo stack and the scroll state. The mode
 * decides what a drag means: semitones, cents, a cut selection, or a scroll when note dragging is
 * off. However a note drag ends, the canvas must hold no dragged index and the view must be free
 * to scroll.
 */
#include <gtest/gtest.h>

#include "TimelineCanvasFixture.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/TimelineCanvasWidget.h"

namespace tessaly {
namespace {

class TimelineGesturesTest : public test::TimelineCanvasFixture {
 protected:
  const NoteRecord& theNote() { return s().rawNotes()[0]; }
  // A point on the drawn box of note 0; at 100 pixels per second, x 150 is 1.5 s.
  const QPointF onNote{150, 192};
};

TEST_F(TimelineGesturesTest, SemitoneDragOfThreeRowsUpAddsThree) {
  s().dragMode = DragMode::semitone;
  // Rows are 8 pixels high here, so 24 pixels up (towards smaller y) is three semitones.
  drag(onNote, onNote - QPointF(0, 24));
  EXPECT_EQ(theNote().semitoneShift(), 3);
  EXPECT_EQ(s().undoStack.size(), 1u);
  EXPECT_FALSE(canvas->draggedIndex());
  EXPECT_FALSE(s().isUserScrolling);
}

// Losing the mouse grab mid-drag (or the focus) ends the drag as Escape
// does: the note keeps the shift it had reached, nothing stays dragged, the
// view scrolls again, and later moves of the lost pointer change nothing.
TEST_F(TimelineGesturesTest, ALostMouseGrabCancelsTheDrag) {
  // The note is not reset between the rounds, so each compares with the shift it had reached, not
  // with a fixed number.
  for (QEvent::Type lost : {QEvent::UngrabMouse, QEvent::FocusOut}) {
    s().dragMode = DragMode::semitone;
    send(QEvent::MouseButtonPress, onNote, Qt::LeftButton);
    // Travels 16 pixels in four steps; the assertion below makes sure a drag is really under way
    // before it is cut off.
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, onNote - QPointF(0, 4.0 * i), Qt::LeftButton);
    ASSERT_TRUE(canvas->draggedIndex());
    const int reached = theNote().semitoneShift();
    if (lost == QEvent::FocusOut) {
      // Qt hands this type to handlers as a QFocusEvent, so a plain QEvent would not do.
      QFocusEvent event(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
      QApplication::sendEvent(&canvas->gestureSurface(), &event);
    } else {
      QEvent event(QEvent::UngrabMouse);
      QApplication::sendEvent(&canvas->gestureSurface(), &event);
    }
    EXPECT_FALSE(canvas->draggedIndex()) << lost;
    EXPECT_FALSE(s().isUserScrolling) << lost;
    // Ten rows away, far enough to change the shift if the drag were still alive.
    send(QEvent::MouseMove, onNote - QPointF(0, 80), Qt::LeftButton);
    EXPECT_EQ(theNote().semitoneShift(), reached) << lost;
    send(QEvent::MouseButtonRelease, onNote - QPointF(0, 80), Qt::NoButton);
    EXPECT_EQ(theNote().semitoneShift(), reached) << lost;
  }
}

TEST_F(TimelineGesturesTest, MicroTuningStopsAtAHundredCents) {
  s().dragMode = DragMode::microTuning;
  // The same travel that gives three semitones in the other mode; the excess is cut at 100 cents
  // and does not carry over into semitones.
  drag(onNote, onNote - QPointF(0, 24));
  EXPECT_EQ(theNote().centsShift(), 100);
  EXPECT_EQ(theNote().semitoneShift(), 0);
}

TEST_F(TimelineGesturesTest, ADragThatChangesNothingStillLeavesOneUndoSnapshot) {
  s().dragMode = DragMode::semitone;
  // Purely sideways, so the row and the shift stay the same, yet the drag costs a snapshot.
  drag(onNote, onNote + QPointF(60, 0));
  EXPECT_EQ(theNote().semitoneShift(), 0);
  EXPECT_EQ(s().undoStack.size(), 1u);
}

TEST_F(TimelineGesturesTest, CutSelectionsOfFiftyMillisecondsOrLessAreDiscarded) {
  s().cutMode = true;
  // At 1000 pixels per second, 50 pixels are 0.05 s, right on the limit that is still discarded.
  s().zoomX = 1000;  // a selection must travel the drag distance before it is one
  workspace->notifyChanged();
  drag({100, 300}, {150, 300});  // 0.05 s
  // A missing entry and an empty list both count as no region.
  EXPECT_FALSE(s().cutRegions.contains("vocals") && !s().cutRegions.find("vocals")->empty());
  drag({100, 300}, {160, 300});  // 0.06 s
  ASSERT_TRUE(s().cutRegions.contains("vocals"));
  ASSERT_EQ(s().cutRegions.find("vocals")->size(), 1u);
  EXPECT_DOUBLE_EQ(s().cutRegions.find("vocals")->front().start, 0.1);
  EXPECT_DOUBLE_EQ(s().cutRegions.find("vocals")->front().end, 0.16);

  // A tap inside removes it again.
  tapAt({130, 300});
  // The entry for the stem stays; only its list becomes empty.
  EXPECT_TRUE(s().cutRegions.find("vocals")->empty());
}

TEST_F(TimelineGesturesTest, TapsOpenTheNoteOnlyWithDraggingOff) {
  QSignalSpy tapped(canvas.get(), &TimelineCanvasWidget::noteTapped);
  for (DragMode mode : {DragMode::semitone, DragMode::microTuning}) {
    s().dragMode = mode;
    tapAt(onNote);
  }
  EXPECT_EQ(tapped.count(), 0);
  s().dragMode = DragMode::off;
  tapAt(onNote);
  ASSERT_EQ(tapped.count(), 1);
  // The signal's first argument is the index of the tapped note.
  EXPECT_EQ(tapped.front().front().toInt(), 0);
  tapAt({600, 192});  // beside the note
  EXPECT_EQ(tapped.count(), 1);
}

TEST_F(TimelineGesturesTest, ScrollingScrubsOnlyWithDraggingOff) {
  s().dragMode = DragMode::semitone;
  canvas->onScrollStart(true);
  // The view does move to 400, but in a drag mode neither the playhead nor the scrolling flag may
  // follow.
  canvas->timelineScrollX().jumpTo(400);
  canvas->onScrollUpdate(400, true);
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.0);
  EXPECT_FALSE(s().isUserScrolling);

  s().dragMode = DragMode::off;
  canvas->onScrollStart(true);
  canvas->onScrollUpdate(10, true);
  EXPECT_TRUE(s().isUserScrolling);
  EXPECT_GT(s().playheadTime, 0.0);
}

TEST_F(TimelineGesturesTest, WithDraggingOffADragScrollsTheView) {
  drag({400, 300}, {200, 300});
  EXPECT_EQ(theNote().semitoneShift(), 0);
  EXPECT_TRUE(s().undoStack.empty());
  // The content follows the pointer, so 200 pixels to the left raise the offset from 0 to 200.
  EXPECT_NEAR(canvas->timelineScrollX().offset(), 200, 1);
}

// Zooming keeps the time at 35 % of the view, and the sung pitch, where they were drawn.
TEST_F(TimelineGesturesTest, ZoomKeepsItsAnchorInPlace) {
  // A long song leaves enough scroll range for the offset of 1200 and for the zoomed view.
  s().songDuration = 60;
  s().playheadTime = 2.0;  // the C4 sounds
  workspace->notifyChanged();
  QApplication::processEvents();
  ScrollPosition& x = canvas->timelineScrollX();
  x.jumpTo(1200);
  // Pixels from the start of the song, divided by pixels per second. With a viewport of 1000 this
  // is (1200 + 350) / 100 = 15.5 s, and zoom 250 would need the offset 15.5 * 250 - 350 = 3525.
  const double anchorTime = (x.offset() + 0.35 * x.viewport()) / 100.0;
  canvas->setZoomX(250);
  QApplication::processEvents();
  EXPECT_NEAR((x.offset() + 0.35 * x.viewport()) / 250.0, anchorTime, 1e-9);

  canvas->setZoomY(20);
  QApplication::processEvents();
  ScrollPosition& y = canvas->timelineScrollY();
  y.jumpTo(150);
  // Rows count down from maxMidi, so this is the middle of the C4 row in view coordinates.
  const auto drawnAt = [&](double zoomY) {
    return (canvas->maxMidi() - 60) * zoomY + zoomY / 2 - y.offset();
  };
  const double before = drawnAt(20);
  canvas->setZoomY(30);
  QApplication::processEvents();
  EXPECT_NEAR(drawnAt(30), before, 1e-9);
  // Taller rows push C4 down by 10 pixels for each row above it plus 5, so the offset has to grow
  // to hold it in place.
  EXPECT_GT(y.offset(), 150.0);
}

}  // namespace
}  // namespace tessaly
