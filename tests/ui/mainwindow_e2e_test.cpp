// The workstation end to end, in process, against the real tessaly-server:
// sign in, load a generated take through the menu as a single vocal stem,
// wait for the analysis, then edit, hear, export, save and reopen; and the
// rhythm grid of a generated song found from the menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoroTimer>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include <QSvgRenderer>
#include <QTextBrowser>
#include "AlsaVirtualMic.h"
#include "GeneratedAudio.h"
#include "LocalServer.h"
#include "MidiFileReader.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "WaitUntil.h"
#include "app/api/DawApiService.h"
#include "app/backend/BackendService.h"
#include "audio/capture/CaptureSource.h"
#include "audio/decode/AudioDecoder.h"
#include "audio/wav/WavWriter.h"
#include "core/inspection/AiDetection.h"
#include "core/inspection/Scorecard.h"
#include "core/workspace/ScreenRules.h"
#include "server/forensics/SyntheticTakes.h"
#include "server/rhythm/SyntheticRhythm.h"
#include "ui/accounts/AppGatekeeper.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/dialogs/DossierSheet.h"
#include "ui/dialogs/DualTakeDialogs.h"
#include "ui/dialogs/ExportFormatDialog.h"
#include "ui/inspector/AiForensicsDialog.h"
#include "ui/inspector/NoteInspector.h"
#include "ui/inspector/PerformanceScorecardDialog.h"
#include "ui/live/LivePedagogyView.h"
#include "ui/menu/MainMenu.h"
#include "ui/shell/DarkTheme.h"
#include "ui/shell/MessageBar.h"
#include "ui/timeline/RulerGridPainter.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/timeline/TimelineRulerWidget.h"
#include "ui/workspace/TessalyDAW.h"
#include "ui/workspace/ToolGroup.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

// A4 for 0.1–0.7 s and C5 for 0.9–1.5 s, as a 1.6 s WAV.
QByteArray twoNoteTake() {
  return test::tonesWav(1.6, {{0.1, 0.7, 440.0}, {0.9, 1.5, 523.25}});
}

bool waitUntil(const std::function<bool()>& condition, int ms = 240000) {
  return test::waitUntil(condition, ms);
}

// The real start-up path against a real tessaly-server with its own data
// folder: one account, the gate, and the workspace it opens after sign-in.
class MainWindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pictures for people show the workstation as it looks when run.
    if (!qEnvironmentVariableIsEmpty("TESSALY_SHOTS_DIR")) applyDarkTheme(*qApp);
    server.run({"user", "add", "singer@example.test"}, "correct horse\n");
    const QString anonKey = server.run({"anon-key"});
    server.start();
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::nullDevice;
    ASSERT_TRUE(engine.init(options).ok());
    engine.setLogSink([](audio::LogLevel, const std::string&) {});
    backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, server.file("session.json"));
    gate =
        std::make_unique<AppGatekeeper>(*backend, [this](QWidget* parent) { return makeWorkspace(parent); });
    gate->resize(1400, 900);
    gate->show();
    QCoro::waitFor(backend->initialize());
  }
  void TearDown() override {
    gate.reset();
    engine.deinit();
  }

  QWidget* makeWorkspace(QWidget* parent) {
    WorkspaceTiming timing;
    timing.pollIntervalMs = 100;
    timing.autoSaveDebounceMs = 100;
    WorkspaceServices services{engine,
                               [](const QString&, const QString&) {},
                               docs.path(),
                               server.url(),
                               [this] {
                                 const auto session = backend->currentSession();
                                 return session ? session->accessToken : QString();
                               },
                               timing};
    auto scripted = std::make_unique<test::ScriptedDialogs>();
    dialogs = scripted.get();
    workspace = new TessalyDAW(*backend, std::move(services), std::move(scripted), parent);
    return workspace;
  }

  void signIn() {
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(gate->currentScreen()) != nullptr; }));
    auto* auth = qobject_cast<AuthScreen*>(gate->currentScreen());
    auth->emailField()->setText("singer@example.test");
    auth->passwordField()->setText("correct horse");
    QTest::mouseClick(auth->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return workspace && gate->currentScreen() == workspace; }));
  }

  // Loads the take through the menu as a single vocal stem and waits for
  // its two notes.
  void analyseTake() {
    const TessalyDAWStateBase& s = workspace->state().base;
    dialogs->file = PickedFile{"take.wav", "", twoNoteTake()};
    dialogs->uploadType = UploadTypeAnswer{"stem", "vocals"};
    workspace->_handleMenuSelection("upload");
    ASSERT_TRUE(waitUntil([&] { return s.taskId && !s.isProcessing && s.rawNotes().size() == 2; }));
    ASSERT_TRUE(s.stemHandles.contains("vocals"));
  }

  // Drags the first note one row up on the timeline in semitone mode.
  void dragFirstNoteUp() {
    TessalyDAWState& state = workspace->state();
    const TessalyDAWStateBase& s = state.base;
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
    state.update([&] { state.base.dragMode = DragMode::off; });
  }

  static void leaveShot(QWidget* widget, const QString& name) { test::leaveShot(widget, name); }

  // With TESSALY_SHOTS_DIR set, leaves an exported file there too.
  static void leaveFile(const QByteArray& bytes, const QString& name) {
    const QString folder = qEnvironmentVariable("TESSALY_SHOTS_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  }

  // The middle of the first note on the timeline's gesture surface.
  QPointF firstNoteOnScreen() {
    const TessalyDAWStateBase& s = workspace->state().base;
    TimelineCanvasWidget& timeline = workspace->timeline();
    const NoteRecord& first = s.rawNotes()[0];
    const double middleOfNote = (first.startTime() + first.endTime()) / 2;
    return {middleOfNote * s.zoomX - timeline.timelineScrollX().offset(),
            (timeline.maxMidi() - std::lround(first.actualMidi())) * s.zoomY + s.zoomY / 2 -
                timeline.timelineScrollY().offset()};
  }
  void tapOnSurface(QPointF at) {
    QWidget& surface = workspace->timeline().gestureSurface();
    QMouseEvent press(QEvent::MouseButtonPress, at, surface.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&surface, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, surface.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&surface, &release);
  }

  test::LocalServer server;
  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<BackendService> backend;
  std::unique_ptr<AppGatekeeper> gate;
  test::ScriptedDialogs* dialogs = nullptr;
  TessalyDAW* workspace = nullptr;
};

TEST_F(MainWindowEndToEnd, AnalyseEditUndoAndTheAutosaveFollows) {
  signIn();
  analyseTake();
  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;
  QCoro::waitFor(state._toggleMasterTransport());
  ASSERT_TRUE(waitUntil([&] { return *engine.getPosition(*s.stemHandles.find("vocals")) > 0.1; }, 30000));

  // Pause, then drag the first note (A4) one row up on the timeline.
  QCoro::waitFor(state._toggleMasterTransport());
  dragFirstNoteUp();
  ASSERT_EQ(s.rawNotes()[0].semitoneShift(), 1);
  EXPECT_TRUE(s.dirtyStems.contains("vocals"));

  state._undo();
  EXPECT_EQ(s.rawNotes()[0].semitoneShift(), 0);
  EXPECT_FALSE(s.dirtyStems.contains("vocals"));

  // The autosave that the edit scheduled is written with the edit undone.
  const QString autosave = workspace->api().autosavePath();
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(autosave) && !state.autoSaveTimer.isActive(); }, 30000));
  const QDateTime firstWrite = QFileInfo(autosave).lastModified();
  state.triggerAutoSave();  // the undo itself: saved once more after the debounce
  ASSERT_TRUE(waitUntil(
      [&] { return !state.autoSaveTimer.isActive() && QFileInfo(autosave).lastModified() != firstWrite; },
      30000));
  QFile file(autosave);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json saved = Json::parse(file.readAll().toStdString());
  ASSERT_EQ(saved["all_stems_notes"]["vocals"].size(), 2u);
  EXPECT_EQ(NoteRecord(saved["all_stems_notes"]["vocals"][0]).semitoneShift(), 0);
  EXPECT_EQ(saved["task_id"], *s.taskId);
}

// The core loop: edit, hear the edit rendered by the server, export the
// master in each format, save the project, start afresh, reopen it and undo.
TEST_F(MainWindowEndToEnd, RenderExportSaveReopenAndUndo) {
  signIn();
  analyseTake();
  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;
  dragFirstNoteUp();
  ASSERT_EQ(s.rawNotes()[0].semitoneShift(), 1);

  // The ear: the rendered stem replaces the voice and the stem is clean.
  const auto before = *s.stemHandles.find("vocals");
  QToolButton* ear = workspace->toolGroup().renderButton();
  ASSERT_TRUE(ear->isEnabled());
  QTest::mouseClick(ear, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.isRendering; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !s.isRendering; }, 240000));
  ASSERT_TRUE(s.cachedStemPaths.contains("vocals_rendered")) << "the render did not finish";
  EXPECT_TRUE(QFile::exists(QString::fromStdString(*s.cachedStemPaths.find("vocals_rendered"))));
  EXPECT_NE(*s.stemHandles.find("vocals"), before);
  EXPECT_TRUE(s.dirtyStems.empty());
  EXPECT_FALSE(ear->isEnabled());
  const auto rendered = audio::decodeFile(*s.cachedStemPaths.find("vocals_rendered"), 44100);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_NEAR(rendered->frames() / 44100.0, 1.6, 0.05);

  // Masters in each offered format, decoded back to the take's length.
  for (const QString format : {"wav", "flac", "mp3"}) {
    SCOPED_TRACE(format.toStdString());
    dialogs->downloadsRow = QStringLiteral("master");
    dialogs->exportFormat = format;
    dialogs->saveAnswer.path = QDir(docs.path()).filePath("master." + format);
    workspace->_handleMenuSelection("downloads");
    ASSERT_TRUE(waitUntil([&] { return s.isExporting; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !s.isExporting; }, 240000));
    ASSERT_EQ(dialogs->offered, (QStringList{"take_tessaly_master", format, dialogs->offered.value(2)}));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(dialogs->savedBytes.constData()),
                                 static_cast<std::size_t>(dialogs->savedBytes.size()));
    const auto master = audio::decodeMemory(bytes, 44100);
    ASSERT_TRUE(master.ok()) << master.error();
    EXPECT_NEAR(master->frames() / 44100.0, 1.6, 0.06);
    dialogs->offered.clear();
  }

  // Save as song.zip: written as song.tsp, and the session is clean.
  dialogs->savePath = QDir(docs.path()).filePath("song.zip");
  workspace->_handleMenuSelection("save_as");
  const QString archive = QDir(docs.path()).filePath("song.tsp");
  ASSERT_TRUE(waitUntil([&] { return s.projectFilePath == archive.toStdString(); }, 20000));
  EXPECT_TRUE(QFile::exists(archive));
  EXPECT_EQ(s.projectName, "song");

  // Afresh, then reopen: the edit, the rendered voice and the history return.
  dialogs->confirmAnswer = true;
  workspace->_handleMenuSelection("new_project");
  ASSERT_TRUE(waitUntil([&] { return s.rawNotes().empty() && !s.hasSession; }, 30000));
  dialogs->projectFile = PickedFile{"song.tsp", archive, {}};
  workspace->_handleMenuSelection("load");
  ASSERT_TRUE(waitUntil([&] { return !s.isProcessing && s.rawNotes().size() == 2; }, 20000));
  EXPECT_EQ(s.rawNotes()[0].semitoneShift(), 1);
  EXPECT_TRUE(s.cachedStemPaths.contains("vocals_rendered"));
  ASSERT_TRUE(s.stemHandles.contains("vocals"));
  EXPECT_TRUE(s.dirtyStems.empty());
  state._undo();
  EXPECT_EQ(s.rawNotes()[0].semitoneShift(), 0);
  EXPECT_TRUE(s.dirtyStems.contains("vocals"));
}

TEST_F(MainWindowEndToEnd, TheRhythmGridOfAGeneratedSongComesFromTheMenu) {
  signIn();
  // A song in 4/4 at 100 BPM, drums, bass and chords mixed, loaded as the
  // original mix with no stems: the mix stands in for the drums.
  server::rhythm::RhythmScript script;
  script.bpm = 100.0;
  script.bars = 12;
  script.sampleRate = 44100;
  const auto song = server::rhythm::synthesizeRhythm(script);
  std::vector<float> mix(song.drums.size());
  for (std::size_t i = 0; i < mix.size(); ++i)
    mix[i] = 0.5f * (song.drums[i] + song.bass[i] + song.helper[i]);
  const auto wav = audio::encodeWav(mix);
  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;
  state.update([&] {
    state.base.originalMixBytes = std::make_shared<const Bytes>(wav.begin(), wav.end());
    state.base.songDuration = static_cast<double>(mix.size()) / 44100.0;
    state.base.hasSession = true;
  });

  const auto entries = _buildMainMenu(s, false);
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [](const MenuEntry& e) { return e.id == "analyze_rhythm"; });
  ASSERT_NE(entry, entries.end());
  EXPECT_TRUE(entry->enabled);
  workspace->_handleMenuSelection("analyze_rhythm");
  EXPECT_TRUE(s.isProcessing);
  ASSERT_TRUE(waitUntil([&] { return !s.isProcessing; }, 120000));

  // A bar line on every bar of the song, and the ruler labels the first
  // with the song's meter and tempo.
  ASSERT_EQ(s.barLines.size(), song.barTimes.size()) << workspace->messageBar().text().toStdString();
  for (std::size_t i = 0; i < s.barLines.size(); ++i) EXPECT_NEAR(s.barLines[i], song.barTimes[i], 0.07);
  EXPECT_EQ(workspace->messageBar().text(), "Tempo Map Ready! Found 12 bars.");
  EXPECT_EQ(barLabel(1, s.barLines[0], s.tempoMap), "B1 [4/8] 100.0");

  // The ruler draws them: cyan bar ticks along its foot, a bar apart.
  auto* ruler = workspace->findChild<TimelineRulerWidget*>();
  ASSERT_NE(ruler, nullptr);
  QApplication::processEvents();
  const QImage image = ruler->grab().toImage();
  std::vector<int> ticks;
  for (int x = 0; x < image.width(); ++x) {
    const QColor c = image.pixelColor(x, image.height() - 4);
    const bool cyan = c.red() < 100 && c.green() > 200 && c.blue() > 200;
    if (cyan && (ticks.empty() || x > ticks.back() + 2)) ticks.push_back(x);
  }
  ASSERT_GE(ticks.size(), 4u);
  const double barWidth = (s.barLines[1] - s.barLines[0]) * s.zoomX;
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i] - ticks[i - 1], barWidth, 3.0);
}

// X-Ray the take, tap its first note, retune it in the inspector, see the
// edit drawn and waiting for the ear, undo it; then score the take.
TEST_F(MainWindowEndToEnd, InspectANoteSaveUndoAndScoreTheTake) {
  signIn();
  analyseTake();
  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;
  QTest::mouseClick(workspace->toolGroup().xrayButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.isXrayProcessing; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !s.isXrayProcessing; }, 240000));
  ASSERT_TRUE(anyNoteHasContour(&s.rawNotes())) << workspace->messageBar().text().toStdString();
  ASSERT_TRUE(s.xrayVisible);

  // A tap on the note opens the inspector; nothing is written yet.
  const QPointF onNote = firstNoteOnScreen();
  const QImage before = workspace->timeline().gestureSurface().grab().toImage();
  const std::size_t undoDepth = s.undoStack.size();
  const int cents = s.rawNotes()[0].centsShift();
  tapOnSurface(onNote);
  NoteInspector* inspector = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (inspector = workspace->findChild<NoteInspector*>()) != nullptr; }, 5000));
  // The sheet rises onto the window's bottom edge.
  ASSERT_TRUE(waitUntil([&] { return !inspector->isRising(); }, 5000));
  EXPECT_EQ(inspector->sheet()->geometry().bottom(), workspace->rect().bottom());
  EXPECT_EQ(inspector->heading()->text(), "A4");
  EXPECT_TRUE(inspector->xrayLine()->text().startsWith("X-Ray avg drift: "));
  EXPECT_EQ(s.undoStack.size(), undoDepth);

  // Twenty cents up from the keyboard, then "Save Changes".
  inspector->centsSlider()->setFocus();
  for (int i = 0; i < 20; ++i) QTest::keyClick(inspector->centsSlider(), Qt::Key_Right);
  EXPECT_EQ(inspector->workingValues().newCents, cents + 20);
  leaveShot(workspace, "inspector");
  QPointer<NoteInspector> sheet = inspector;
  QTest::mouseClick(inspector->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }, 5000));
  EXPECT_EQ(s.rawNotes()[0].centsShift(), cents + 20);
  EXPECT_EQ(s.undoStack.size(), undoDepth + 1);
  EXPECT_TRUE(s.dirtyStems.contains("vocals"));
  QToolButton* ear = workspace->toolGroup().renderButton();
  EXPECT_TRUE(ear->isEnabled());
  EXPECT_NE(ear->graphicsEffect(), nullptr);  // the ear glows
  // The timeline draws the note anew (raised a fifth of a row, new label).
  ASSERT_TRUE(
      waitUntil([&] { return workspace->timeline().gestureSurface().grab().toImage() != before; }, 5000));

  state._undo();
  EXPECT_EQ(s.rawNotes()[0].centsShift(), cents);
  EXPECT_FALSE(s.dirtyStems.contains("vocals"));
  EXPECT_EQ(ear->graphicsEffect(), nullptr);

  // The scorecard of the only stem with X-Ray opens without a question.
  workspace->_handleMenuSelection("show_scorecard");
  PerformanceScorecardDialog* card = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (card = workspace->findChild<PerformanceScorecardDialog*>()) != nullptr; }, 5000));
  EXPECT_TRUE(dialogs->stemChoices.isEmpty());
  const Scorecard& figures = card->scorecard();
  EXPECT_EQ(figures.noteCount, 2);
  // Two steady sine tones: every note within the studio band, and the
  // figures are those of the notes' own contours.
  EXPECT_EQ(figures.precision, 2);
  double errorSum = 0.0;
  for (const NoteRecord& note : s.rawNotes()) errorSum += scoreNote(note).error;
  EXPECT_NEAR(figures.averageError, errorSum / 2, 1e-9);
  const QStringList texts = card->texts();
  EXPECT_TRUE(texts.contains("SCORECARD: VOCALS"));
  EXPECT_TRUE(
      texts.contains(QString::fromStdString(getForensicPitchDescription(gradeFor(figures.averageError)))));
  EXPECT_TRUE(texts.contains("100.0% (2)"));
  EXPECT_EQ(texts.count("0.0% (0)"), 2);
  leaveShot(card, "scorecard");
  card->close();

  workspace->_handleMenuSelection("show_color_key");
  QWidget* key = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (key = workspace->findChild<QDialog*>("pitchColorKey")) != nullptr; }, 5000));
  EXPECT_TRUE(key->isVisible());
  leaveShot(key, "colour_key");
}

// Every row of "Advanced Downloads" and "Dossier Summary" on an X-Rayed
// take, against the real server: each file is what its name says.
TEST_F(MainWindowEndToEnd, ReportsAndExportsOfAnXrayedTake) {
  signIn();
  analyseTake();
  const TessalyDAWStateBase& s = workspace->state().base;
  QTest::mouseClick(workspace->toolGroup().xrayButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.isXrayProcessing; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !s.isXrayProcessing; }, 240000));
  ASSERT_TRUE(anyNoteHasContour(&s.rawNotes())) << workspace->messageBar().text().toStdString();

  ExportRowsDialog shown(QStringLiteral("Advanced Downloads"), {}, advancedDownloadRows(), workspace);
  shown.show();
  leaveShot(&shown, "advanced_downloads");
  shown.close();

  // One row: the file it offers for saving (the save is answered as done).
  const auto download = [&](const char* row) {
    dialogs->offered.clear();
    dialogs->downloadsRow = QString::fromLatin1(row);
    dialogs->saveAnswer.path = QDir(docs.path()).filePath(QStringLiteral("saved"));
    workspace->_handleMenuSelection("downloads");
    const bool offered = waitUntil([&] { return !dialogs->offered.isEmpty(); }, 120000);
    EXPECT_TRUE(waitUntil([&] { return !s.isExporting; }, 60000));
    EXPECT_TRUE(offered) << row << ": " << workspace->messageBar().text().toStdString();
    if (!offered) return QByteArray();
    leaveFile(dialogs->savedBytes, dialogs->offered.value(0) + "." + dialogs->offered.value(1));
    return dialogs->savedBytes;
  };

  const QByteArray midi = download("midi");
  EXPECT_EQ(dialogs->offered, (QStringList{"take_notes", "mid", "audio/midi"}));
  const auto file = test::readMidiFile(std::vector<std::uint8_t>(midi.begin(), midi.end()));
  ASSERT_EQ(file.tracks.size(), 2u);
  EXPECT_EQ(test::soundingNotes(file.tracks[1]).size(), s.rawNotes().size());

  dialogs->tonegraphFullSong = true;
  const QByteArray svg = download("tonegraph");
  EXPECT_EQ(dialogs->offered, (QStringList{"take_tonegraph", "svg", "image/svg+xml"}));
  QSvgRenderer graph(svg);
  EXPECT_TRUE(graph.isValid());

  const QByteArray pdf = download("dossier");
  EXPECT_EQ(dialogs->offered, (QStringList{"take_vocals_dossier", "pdf", "application/pdf"}));
  EXPECT_TRUE(pdf.startsWith("%PDF"));

  const QByteArray marked = download("marked_stem");
  EXPECT_EQ(dialogs->offered, (QStringList{"take_vocals_marked", "wav", "audio/wav"}));
  EXPECT_TRUE(marked.startsWith("RIFF"));
  EXPECT_TRUE(marked.contains("cue ")) << "no markers in the marked stem";
  EXPECT_TRUE(marked.contains("[TUNE] Pitch Corrected"));

  workspace->_handleMenuSelection("show_dossier");
  DossierSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = workspace->findChild<DossierSheet*>()) != nullptr; }, 60000))
      << workspace->messageBar().text().toStdString();
  EXPECT_FALSE(sheet->renderedText().isEmpty());
  EXPECT_FALSE(sheet->renderedText().contains("Markdown payload missing"));
  EXPECT_NEAR(sheet->height(), workspace->height() * 0.85, 2.0);
  leaveShot(workspace, "dossier_summary");
  EXPECT_FALSE(s.isProcessing);
}

// The trainer on a real capture path: PortAudio's default input through
// ALSA, whose file plugin plays a sung G4 as the microphone.
TEST_F(MainWindowEndToEnd, TheLiveTrainerNamesATonePlayedIntoTheDefaultInput) {
  QTemporaryDir micFolder;
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 30 * 44100; ++i) {
    const double t = i / 44100.0;
    // 392 Hz with a 5.5 Hz vibrato of ±25 cents (a depth of 2^(25/1200) − 1).
    const double depth = std::exp2(25.0 / 1200.0) - 1.0;
    const double phase = 2.0 * M_PI * 392.0 * t - 392.0 * depth / 5.5 * std::cos(2.0 * M_PI * 5.5 * t);
    const double v = 0.25 * std::sin(phase) + 0.12 * std::sin(2 * phase) + 0.06 * std::sin(3 * phase);
    const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
    pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
  }
  const test::AlsaVirtualMic mic(micFolder.path().toStdString(), pcm);
  if (auto probe = audio::openPortAudioCapture(); !probe)
    GTEST_SKIP() << "no capture device on this machine: " << probe.error();

  signIn();
  QAction* enable = nullptr;
  for (QAction* action : workspace->mainMenu()->actions())
    if (action->text() == "Enable Live Pedagogy") enable = action;
  ASSERT_NE(enable, nullptr);
  enable->trigger();
  LivePedagogyView* view = workspace->liveView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitUntil(
      [&] { return view->pitchHistory().size() == 150 && view->targetText() == "Target: G4"; }, 60000))
      << view->targetText().toStdString() << ", " << view->pitchHistory().size() << " entries";
  EXPECT_TRUE(view->isListening());
  EXPECT_FALSE(workspace->timeline().isVisible());
  view->stopListening();  // the picture shows the trace as it stood
  leaveShot(workspace, "live_trainer");

  QTest::mouseClick(view->backButton(), Qt::LeftButton);
  EXPECT_FALSE(workspace->state().base.livePedagogyMode);
  EXPECT_EQ(workspace->liveView(), nullptr);
  EXPECT_TRUE(workspace->timeline().isVisible());
}

// A hard-tuned take analysed as a vocal stem, inspected from the toolbar: the
// spinner runs, the forensics dialog lists the tuned evidence, and the scan's
// heat map appears along the foot of the timeline.
TEST_F(MainWindowEndToEnd, TheAiButtonInspectsAHardTunedTakeAndTheTimelineShowsItsHeatMap) {
  signIn();
  server::forensics::TakeScript script;
  script.seed = 11;
  script.seconds = 6.0;
  const audio::DecodedAudio tuned =
      server::forensics::hardTunedTake(server::forensics::singNaturalTake(script));
  const auto wav = audio::encodeWav(tuned.samples);
  const TessalyDAWStateBase& s = workspace->state().base;
  dialogs->file =
      PickedFile{"tuned_take.wav", "",
                 QByteArray(reinterpret_cast<const char*>(wav.data()), static_cast<qsizetype>(wav.size()))};
  dialogs->uploadType = UploadTypeAnswer{"stem", "vocals"};
  workspace->_handleMenuSelection("upload");
  ASSERT_TRUE(waitUntil([&] { return s.taskId && !s.isProcessing && s.stemHandles.contains("vocals"); }));
  ASSERT_EQ(s.activeStem, "vocals");

  QToolButton* ai = workspace->toolGroup().aiButton();
  ASSERT_TRUE(ai->isEnabled());
  QTest::mouseClick(ai, Qt::LeftButton);
  EXPECT_TRUE(s.isAiScanRunning);
  EXPECT_FALSE(ai->isVisible());  // the spinner stands in for it
  AiForensicsDialog* dialog = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = workspace->findChild<AiForensicsDialog*>()) != nullptr; }, 120000))
      << workspace->messageBar().text().toStdString();
  EXPECT_FALSE(s.isAiScanRunning);
  EXPECT_FALSE(s.isProcessing);
  EXPECT_TRUE(ai->isVisible());
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 5000));
  EXPECT_TRUE(dialog->scoreText().endsWith("% AI"));
  EXPECT_EQ(dialog->scoreColor().rgba(), kAiScoreHighColor) << dialog->scoreText().toStdString();
  EXPECT_GE(dialog->shownEventCount(), 3);
  dialog->filterChip("Grid")->click();
  EXPECT_GE(dialog->shownEventCount(), 1);
  dialog->filterChip("All")->click();
  dialog->tapRow(1);
  leaveShot(dialog, "ai_forensics_dialog");
  EXPECT_EQ(s.playheadTime, 0.0);  // the dialog's playhead is its own

  // Closed, the timeline shows the heat map along the foot of its canvas.
  dialog->accept();
  ASSERT_TRUE(s.aiDetectionResult);
  ASSERT_FALSE(s.aiDetectionResult->heatmap().empty());
  TimelineCanvasWidget& timeline = workspace->timeline();
  timeline.timelineScrollY().jumpTo(1e9);
  bool hot = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        const QImage image = timeline.gestureSurface().grab().toImage();
        for (int x = 0; x < image.width() && !hot; ++x) {
          const QColor c = image.pixelColor(x, image.height() - 6);
          hot = c.red() > 180 && c.green() < 120 && c.blue() < 120;
        }
        return hot;
      },
      5000));
  leaveShot(workspace, "ai_heatmap_timeline");
}

// Two takes of one line: a sung take and the same take coming 0.25 s late
// (imported as a second track). They are compared through the toolbar's
// comparator on the real server, the late one is aligned and plays in time,
// and a second take is drawn over the timeline.
TEST_F(MainWindowEndToEnd, TwoTracksAreComparedAlignedAndASecondTakeIsOverlaid) {
  // The comparison's summary is the real window; the file and the question are scripted.
  struct TakeDialogs : WidgetDualTakeDialogs {
    using WidgetDualTakeDialogs::WidgetDualTakeDialogs;
    std::optional<PickedFile> file;
    QCoro::Task<std::optional<PickedFile>> openSecondTakeFile() override {
      std::optional<PickedFile> copy = file;  // GCC 12 moves from a member named in co_return
      co_return copy;
    }
    QCoro::Task<TakeAudioType> askTakeAudioType() override { co_return TakeAudioType::vocal; }
  };
  signIn();
  auto owned = std::make_unique<TakeDialogs>(workspace);
  TakeDialogs* takeDialogs = owned.get();
  workspace->useDualTakeDialogs(std::move(owned));
  TessalyDAWState& state = workspace->state();
  const TessalyDAWStateBase& s = state.base;

  // Two long notes (passages of more than a second), and the same take 0.25 s late.
  const auto tone = [](double seconds, std::vector<test::ToneNote> notes, int delayFrames) {
    const QByteArray wav = test::tonesWav(seconds, notes);
    auto decoded = audio::decodeMemory(std::span(reinterpret_cast<const std::uint8_t*>(wav.constData()),
                                                 static_cast<std::size_t>(wav.size())),
                                       audio::kWavSampleRate);
    std::vector<float> samples(decoded->samples.size(), 0.f);
    for (std::size_t i = static_cast<std::size_t>(delayFrames); i < samples.size(); ++i)
      samples[i] = decoded->samples[i - static_cast<std::size_t>(delayFrames)];
    const auto bytes = audio::encodeWav(samples);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  };
  const std::vector<test::ToneNote> line{{0.3, 1.8, 440.0}, {2.0, 3.6, 523.25}};
  dialogs->file = PickedFile{"lead.wav", "", tone(4.5, line, 0)};
  dialogs->uploadType = UploadTypeAnswer{"stem", "vocals"};
  workspace->_handleMenuSelection("upload");
  ASSERT_TRUE(waitUntil([&] { return s.taskId && !s.isProcessing && s.rawNotes().size() == 2; }));
  // X-Ray for the lead while its task is the session's.
  QCoro::waitFor(workspace->api().toggleXrayMode());
  ASSERT_TRUE(waitUntil([&] { return !s.isXrayProcessing && anyNoteHasContour(&s.rawNotes()); }));

  dialogs->file = PickedFile{"late.wav", "", tone(4.5, line, audio::kWavSampleRate / 4)};
  dialogs->importedType = QStringLiteral("vocals");
  workspace->_handleMenuSelection("import_stem");
  ASSERT_TRUE(waitUntil([&] {
    const NoteList* notes = s.allStemsNotes.find("vocals2");
    return s.channels.size() == 2 && !s.isProcessing && notes && notes->size() == 2;
  }));

  // The button opens the comparator on the two tracks: the lead against the late one.
  QToolButton* button = workspace->toolGroup().dualXrayButton();
  ASSERT_TRUE(button->isEnabled());
  button->click();
  auto* comparator = workspace->findChild<DualXRayComparatorDialog*>();
  ASSERT_TRUE(comparator);
  EXPECT_EQ(comparator->sourceChoice()->currentText(), QString::fromStdString(s.channels[0].label));
  EXPECT_EQ(comparator->targetChoice()->currentText(), QString::fromStdString(s.channels[1].label));
  leaveShot(comparator, "dual_comparator");
  comparator->compareButton()->click();

  MatchSummaryDialog* summary = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (summary = workspace->findChild<MatchSummaryDialog*>()) != nullptr; }))
      << workspace->messageBar().text().toStdString();
  EXPECT_FALSE(s.isProcessing);
  EXPECT_TRUE(s.isDualContourActive);
  EXPECT_EQ(workspace->messageBar().text(), "Auto-Aligned! Offset applied: -250 ms.");
  EXPECT_EQ(summary->findChild<QLabel*>("Time Shift Offset")->text(), "-250.0 ms");
  EXPECT_TRUE(summary->verdictLabel()->text().startsWith("VERDICT: Exceptional alignment."));
  EXPECT_FALSE(s.dualTraceA.empty());
  ASSERT_FALSE(s.dualTraceB.empty());
  EXPECT_NEAR(s.dualTraceB.front().time, s.dualTraceA.front().time, 0.03);
  EXPECT_FALSE(s.identicalMatchRegions.empty());
  leaveShot(summary, "dual_match_summary");
  summary->accept();
  workspace->timeline()._fitToScreen();
  leaveShot(workspace, "dual_overlay");

  // The late take plays aligned: its audio now starts with the lead's.
  const SharedBytes* aligned = s.stemAudioBytes.find("vocals2");
  ASSERT_TRUE(aligned && *aligned);
  const auto heard = audio::decodeMemory(**aligned, audio::kWavSampleRate);
  ASSERT_TRUE(heard.ok());
  const auto firstSound =
      std::find_if(heard->samples.begin(), heard->samples.end(), [](float v) { return std::abs(v) > 0.05f; });
  EXPECT_NEAR(
      static_cast<double>(firstSound - heard->samples.begin()) / heard->channels / audio::kWavSampleRate, 0.3,
      0.01);
  ASSERT_TRUE(
      waitUntil([&] { return s.stemHandles.contains("vocals2") && !s.loadingStems.contains("vocals2"); }));
  QCoro::waitFor(state._toggleMasterTransport());
  ASSERT_TRUE(waitUntil([&] { return *engine.getPosition(*s.stemHandles.find("vocals2")) > 0.1; }, 30000));
  QCoro::waitFor(state._toggleMasterTransport());

  // A second take from the menu, drawn in magenta over the timeline.
  takeDialogs->file = PickedFile{"take b.wav", "", tone(4.5, {{0.5, 3.5, 493.88}}, 0)};
  workspace->_handleMenuSelection("dual_take");
  ASSERT_TRUE(waitUntil([&] {
    return !s.isProcessing && s.secondaryTake && !s.secondaryTake->notes.empty();
  })) << workspace->messageBar().text().toStdString();
  EXPECT_TRUE(s.showSecondaryTake);
  EXPECT_NEAR(s.secondaryTake->notes.front()["pitch"].get<double>(), 71.0, 0.3);  // B4
  leaveShot(workspace, "second_take_overlay");
}

// Three chords on a piano-like tone, 0.8 s each from 0.2 s, a second apart.
const std::vector<std::vector<int>> kPianoChords{{60, 64, 67}, {57, 60, 65}, {59, 62, 67}};

QByteArray pianoChordsWav() {
  std::vector<float> samples(static_cast<std::size_t>(3.4 * audio::kWavSampleRate), 0.f);
  for (std::size_t c = 0; c < kPianoChords.size(); ++c)
    for (const int midi : kPianoChords[c]) {
      const double hz = 440.0 * std::exp2((midi - 69) / 12.0);
      const auto first = static_cast<std::size_t>((0.2 + c) * audio::kWavSampleRate);
      for (std::size_t i = 0; i < static_cast<std::size_t>(0.8 * audio::kWavSampleRate); ++i) {
        const double t = static_cast<double>(i) / audio::kWavSampleRate;
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * hz * h * t) / std::pow(h, 1.3);
        samples[first + i] += static_cast<float>(0.2 * std::min(1.0, t / 0.004) * std::exp(-1.5 * t) * v);
      }
    }
  const auto bytes = audio::encodeWav(samples);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST_F(MainWindowEndToEnd, APianoStemShowsItsChordsOnTheTimeline) {
  const QString model = QFileInfo(TESSALY_SERVER_BIN).dir().filePath("models/basic-pitch/model.json");
  if (!QFile::exists(model)) GTEST_SKIP() << "the transcription model is not installed (scripts/setup)";
  signIn();
  const TessalyDAWStateBase& s = workspace->state().base;
  dialogs->file = PickedFile{"piano.wav", "", pianoChordsWav()};
  dialogs->uploadType = UploadTypeAnswer{"stem", "piano"};
  workspace->_handleMenuSelection("upload");
  ASSERT_TRUE(waitUntil([&] { return s.taskId && !s.isProcessing && !s.rawNotes().empty(); }));
  // Each chord is on the timeline whole: its three notes sound together (an
  // upper partial may come as a note of its own: bench_poly counts those).
  for (std::size_t c = 0; c < kPianoChords.size(); ++c) {
    std::vector<int> sounding;
    for (const NoteRecord& note : s.rawNotes())
      if (note.startTime() < 0.6 + c && note.endTime() > 0.6 + c)
        sounding.push_back(std::lround(note.actualMidi()));
    for (const int midi : kPianoChords[c])
      EXPECT_NE(std::find(sounding.begin(), sounding.end(), midi), sounding.end())
          << "chord " << c << ", " << midi;
  }
  workspace->timeline()._fitToScreen();
  leaveShot(workspace, "piano_chords");
}

}  // namespace
}  // namespace tessaly

#endif
