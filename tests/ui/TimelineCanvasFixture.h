#pragma once
// A shown timeline canvas over an offline workspace whose active stem is
// "vocals" with one note, C4 from 1 s to 3 s, at 100 px/s and 8 px per row
// (rows 36..84, so the note's row top is 192 px down the canvas). A test
// adds to the session in arrangeSession(), before the canvas is built, and
// drives the canvas's surface with the pointer helpers (surface coordinates).

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/TimelineCanvasWidget.h"

namespace tessaly::test {

class TimelineCanvasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startOfflineEngine(engine));
    workspace = quietWorkspace(engine, docs.path());
    s().activeStem = "vocals";
    s().zoomX = 100;
    s().allStemsNotes.set(
        "vocals", NoteList{NoteRecord(Json{{"start_time", 1.0}, {"end_time", 3.0}, {"actual_midi", 60.0}})});
    arrangeSession();
    canvas = std::make_unique<TimelineCanvasWidget>(*workspace);
    canvas->resize(800, 600);
    canvas->show();
    QApplication::processEvents();
    workspace->notifyChanged();
  }
  void TearDown() override {
    canvas.reset();
    workspace.reset();
    engine.deinit();
  }
  virtual void arrangeSession() {}
  TessalyDAWStateBase& s() { return workspace->base; }

  void send(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, canvas->gestureSurface().mapToGlobal(pos), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&canvas->gestureSurface(), &event);
  }
  // A press, moves in small steps to `to`, and a release.
  void drag(QPointF from, QPointF to) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i) send(QEvent::MouseMove, from + (to - from) * i / 8.0, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  void tapAt(QPointF at) {
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<TimelineCanvasWidget> canvas;
};

}  // namespace tessaly::test
