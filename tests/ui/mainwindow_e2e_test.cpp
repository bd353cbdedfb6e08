// The workstation end to end, in process, against the real tessaly-server:
// sign in, load a generated take through the menu as a single vocal stem,
// wait for the analysis, play, drag a note up a semitone, undo, and find the
// autosave on disk with the edit undone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTest>
#include <cmath>

#include "GeneratedAudio.h"
#include "LocalServer.h"
#include "ScriptedDialogs.h"
#include "app/api/DawApiService.h"
#include "app/backend/BackendService.h"
#include "audio/wav/WavWriter.h"
#include "ui/accounts/AppGatekeeper.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/TessalyDAW.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

// A4 for 0.1–0.7 s and C5 for 0.9–1.5 s, as a 1.6 s WAV.
QByteArray twoNoteTake() {
  return test::tonesWav(1.6, {{0.1, 0.7, 440.0}, {0.9, 1.5, 523.25}});
}

bool waitUntil(const std::function<bool()>& condition, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    if (condition()) return true;
    QTest::qWait(20);
  }
  return condition();
}

TEST(MainWindowEndToEnd, AnalyseEditUndoAndTheAutosaveFollows) {
  test::LocalServer server;
  server.run({"user", "add", "singer@example.test"}, "correct horse\n");
  const QString anonKey = server.run({"anon-key"});
  server.start();

  audio::AudioEngine engine;
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::nullDevice;
  ASSERT_TRUE(engine.init(options).ok());
  engine.setLogSink([](audio::LogLevel, const std::string&) {});
  QTemporaryDir docs;

  BackendService backend(QUrl(server.url()), anonKey, server.file("session.json"));
  test::ScriptedDialogs* dialogs = nullptr;
  TessalyDAW* workspace = nullptr;
  AppGatekeeper gate(backend, [&](QWidget* parent) -> QWidget* {
    WorkspaceTiming timing;
    timing.pollIntervalMs = 100;
    timing.autoSaveDebounceMs = 100;
    WorkspaceServices services{engine,
                               [](const QString&, const QString&) {},
                               docs.path(),
                               server.url(),
                               [&backend] {
                                 const auto session = backend.currentSession();
                                 return session ? session->accessToken : QString();
                               },
                               timing};
    auto scripted = std::make_unique<test::ScriptedDialogs>();
    dialogs = scripted.get();
    workspace = new TessalyDAW(backend, std::move(services), std::move(scripted), parent);
    return workspace;
  });
  gate.resize(1400, 900);
  gate.show();
  QCoro::waitFor(backend.initialize());

  ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(gate.currentScreen()) != nullptr; }));
  auto* auth = qobject_cast<AuthScreen*>(gate.currentScreen());
  auth->emailField()->setText("singer@example.test");
  auth->passwordField()->setText("correct horse");
  QTest::mouseClick(auth->signInButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return workspace && gate.currentScreen() == workspace; }));

  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;
  dialogs->file = PickedFile{"take.wav", "", twoNoteTake()};
  dialogs->uploadType = UploadTypeAnswer{"stem", "vocals"};
  workspace->_handleMenuSelection("upload");
  ASSERT_TRUE(waitUntil([&] { return s.taskId && !s.isProcessing && s.rawNotes().size() == 2; }));
  ASSERT_TRUE(s.stemHandles.contains("vocals"));

  QCoro::waitFor(state._toggleMasterTransport());
  ASSERT_TRUE(waitUntil([&] { return *engine.getPosition(*s.stemHandles.find("vocals")) > 0.1; }, 3000));

  // Pause, then drag the first note (A4) one row up on the timeline.
  QCoro::waitFor(state._toggleMasterTransport());
  state.update([&] { state.base.dragMode = DragMode::semitone; });
  TimelineCanvasWidget& timeline = workspace->timeline();
  QApplication::processEvents();
  const NoteRecord& first = s.rawNotes()[0];
  const double middleOfNote = (first.startTime() + first.endTime()) / 2;
  const QPointF from(middleOfNote * s.zoomX - timeline.timelineScrollX().offset(),
                     (timeline.maxMidi() - std::lround(first.actualMidi())) * s.zoomY + s.zoomY / 2 -
                         timeline.timelineScrollY().offset());
  const QPointF to = from - QPointF(0, s.zoomY);
  QWidget& surface = timeline.gestureSurface();
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, surface.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&surface, &event);
  };
  // Past the start-drag distance first, then back to one row up.
  const QPointF beyond = from - QPointF(0, QApplication::startDragDistance() + 2);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  for (int i = 1; i <= 6; ++i) send(QEvent::MouseMove, from + (beyond - from) * i / 6.0, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  ASSERT_EQ(s.rawNotes()[0].semitoneShift(), 1)
      << "from " << from.x() << "," << from.y() << " surface " << surface.width() << "x" << surface.height()
      << " zoom " << s.zoomX << "/" << s.zoomY << " scroll " << timeline.timelineScrollX().offset() << "/"
      << timeline.timelineScrollY().offset() << " undo " << s.undoStack.size() << " note "
      << first.startTime() << ".." << first.endTime() << " midi " << first.actualMidi() << " max "
      << timeline.maxMidi();
  EXPECT_TRUE(s.dirtyStems.contains("vocals"));

  state._undo();
  EXPECT_EQ(s.rawNotes()[0].semitoneShift(), 0);
  EXPECT_FALSE(s.dirtyStems.contains("vocals"));

  // The autosave that the edit scheduled is written with the edit undone.
  const QString autosave = workspace->api().autosavePath();
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(autosave) && !state.autoSaveTimer.isActive(); }, 5000));
  QTest::qWait(300);
  state.triggerAutoSave();  // the undo itself: saved once more after the debounce
  QTest::qWait(600);
  QFile file(autosave);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json saved = Json::parse(file.readAll().toStdString());
  ASSERT_EQ(saved["all_stems_notes"]["vocals"].size(), 2u);
  EXPECT_EQ(NoteRecord(saved["all_stems_notes"]["vocals"][0]).semitoneShift(), 0);
  EXPECT_EQ(saved["task_id"], *s.taskId);

  gate.close();
  engine.deinit();
}

}  // namespace
}  // namespace tessaly

#endif
