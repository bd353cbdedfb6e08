// The workstation's keyboard: each shortcut reaches its action whichever
// control of the window has the focus, and Ctrl+S on a session never saved
// asks where to save it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "OfflineWorkspace.h"
#include "ScriptedDialogs.h"
#include "WaitUntil.h"
#include "app/backend/BackendService.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {
namespace {

// Ten seconds is only the upper limit for an action that finishes later.
bool waitUntil(const std::function<bool()>& condition, int ms = 10000) {
  return test::waitUntil(condition, ms);
}

// Holds a complete workstation window on an offline engine, with scripted dialogs that record each
// question in place of showing it. Tests send keys or drops to the window and then look at its
// state or at what was asked.
class WorkspaceKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    backend =
        std::make_unique<BackendService>(QUrl("http://127.0.0.1:9"), "anon", docs.filePath("session.json"));
    auto scripted = std::make_unique<test::ScriptedDialogs>();
    // Confirmations are answered with no, so the Ctrl+Q question acts as a cancel and the window
    // stays.
    scripted->confirmAnswer = false;
    // The window takes ownership below; this plain pointer is kept to read what was asked and is
    // good only while the window lives.
    dialogs = scripted.get();
    window = std::make_unique<TessalyDAW>(
        *backend, WorkspaceServices{engine, [](const QString&, const QString&) {}, docs.path()},
        std::move(scripted));
    window->resize(1280, 800);
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The numbers give each navigation key its own result. From 10.0, a step lands on 9 or 11 and
    // a bar jump on 7.5 or 12.5. The start lies exactly on a bar line, so Shift+Left has to leave
    // that line and not stop on it.
    TessalyDAWStateBase& s = window->state().base;
    s.hasSession = true;
    s.songDuration = 48.0;
    s.barLines = {0.0, 2.5, 5.0, 7.5, 10.0, 12.5};
    window->state().jumpToTimelinePosition(10.0);
  }
  // Leftover dialogs go first, so that a stem selector opened by one case cannot satisfy the next
  // Ctrl+E check. The list of top-level widgets is a copy, so deleting while looping does not
  // disturb it. The window goes before the engine it uses.
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(top)) delete top;
    window.reset();
    engine.deinit();
  }

  // The controls that may hold the focus when a key is pressed.
  QWidget* focusTarget(const QString& name) {
    // An unknown name falls through to the window itself, so a new focus place needs its own line
    // here.
    if (name == "timeline") return &window->timeline().gestureSurface();
    if (name == "zoom slider") return window->findChild<QSlider*>();
    if (name == "play button") return window->findChild<QToolButton*>("transportPlay");
    return window.get();
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<BackendService> backend;
  test::ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<TessalyDAW> window;
};

// One shortcut with its check. The check is polled, so it must be free of side effects and turn
// true only once the key has worked. An empty prepare means the session from SetUp() is enough.
struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  // Prepares the session, then tells whether the key did its work.
  std::function<void(TessalyDAW&)> prepare;
  std::function<bool(TessalyDAW&, test::ScriptedDialogs&)> done;
};

// Built on the first call and shared by all focus rounds. The functions receive the window as an
// argument and capture nothing, because each case runs on a new window.
const std::vector<KeyCase>& keyCases() {
  static const std::vector<KeyCase> cases = {
      {"Home goes to the start", Qt::Key_Home, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 0.0; }},
      {"End goes to the end", Qt::Key_End, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 48.0; }},
      {"Right steps a second", Qt::Key_Right, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 11.0; }},
      {"Left steps a second back", Qt::Key_Left, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 9.0; }},
      {"Shift+Right goes to the next bar", Qt::Key_Right, Qt::ShiftModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 12.5; }},
      {"Shift+Left goes to the previous bar", Qt::Key_Left, Qt::ShiftModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.playheadTime == 7.5; }},
      {"F1 turns inspection mode on", Qt::Key_F1, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.helpModeActive; }},
      {"Ctrl+O starts a load", Qt::Key_O, Qt::ControlModifier, nullptr,
       [](TessalyDAW&, test::ScriptedDialogs& d) { return d.asked.contains("open"); }},
      {"Ctrl+S on a session never saved asks where", Qt::Key_S, Qt::ControlModifier, nullptr,
       [](TessalyDAW&, test::ScriptedDialogs& d) { return d.asked.contains("Save Tessaly Project"); }},
      {"+ zooms time in", Qt::Key_Plus, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.zoomX > 50.0; }},
      {"- zooms time out", Qt::Key_Minus, Qt::NoModifier, nullptr,
       [](TessalyDAW& w, auto&) { return w.state().base.zoomX < 50.0; }},
      {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier,
       [](TessalyDAW& w) { w.state().registerUndoSnapshot(); },
       [](TessalyDAW& w, auto&) { return w.state().base.undoStack.empty(); }},
      {"Ctrl+Y redoes", Qt::Key_Y, Qt::ControlModifier,
       [](TessalyDAW& w) {
         // A snapshot followed by an undo puts an entry on the redo stack; the key has worked when
         // that stack is empty again.
         w.state().registerUndoSnapshot();
         w.state()._undo();
       },
       [](TessalyDAW& w, auto&) { return w.state().base.redoStack.empty(); }},
      {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier,
       [](TessalyDAW& w) {
         w.state().registerUndoSnapshot();
         w.state()._undo();
       },
       [](TessalyDAW& w, auto&) { return w.state().base.redoStack.empty(); }},
      {"Ctrl+E opens the stem selector", Qt::Key_E, Qt::ControlModifier, nullptr,
       [](TessalyDAW&, auto&) {
         // The selector is a window of its own and is not recorded by the scripted dialogs, so it
         // is found by its title.
         for (QWidget* top : QApplication::topLevelWidgets())
           if (top->windowTitle() == "Stem Extraction Matrix" && top->isVisible()) return true;
         return false;
       }},
      {"Ctrl+Q with unsaved edits asks first", Qt::Key_Q, Qt::ControlModifier,
       [](TessalyDAW& w) { w.state().base.dirtyStems.insert("vocals"); },
       [](TessalyDAW&, test::ScriptedDialogs& d) { return d.asked.contains("Quit Tessaly?"); }},
  };
  return cases;
}

// Runs 16 shortcuts from 3 focus places, 48 windows in all.
TEST_F(WorkspaceKeysTest, EachShortcutWorksWhereverTheFocusIs) {
  for (const char* focus : {"timeline", "zoom slider", "play button"}) {
    for (const KeyCase& c : keyCases()) {
      SCOPED_TRACE(std::string(c.name) + ", focus on the " + focus);
      // The framework's own SetUp() has already built a window, which the first round throws away;
      // its final TearDown() clears the last one.
      TearDown();  // a fresh window for each case
      SetUp();
      // A failed ASSERT inside SetUp() leaves only SetUp(), so without this the loop would go on
      // with a window that is not ready.
      if (HasFatalFailure()) return;
      if (c.prepare) c.prepare(*window);
      QWidget* target = focusTarget(focus);
      ASSERT_NE(target, nullptr);
      target->setFocus();
      QTest::keyClick(target, c.key, c.modifiers);
      EXPECT_TRUE(waitUntil([&] { return c.done(*window, *dialogs); }));
    }
  }
}

TEST_F(WorkspaceKeysTest, CtrlQQuitsAtOnceWithoutUnsavedEditsAndNotWhenTheUserCancels) {
  QSignalSpy quit(window.get(), &TessalyDAW::quitRequested);
  window->state().base.dirtyStems.insert("vocals");
  QTest::keyClick(&window->timeline().gestureSurface(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return dialogs->asked.contains("Quit Tessaly?"); }));
  // Lets pending events run, so that a quit signal sent after the question was answered would be
  // counted.
  QTest::qWait(0);
  EXPECT_EQ(quit.count(), 0);
  // With nothing unsaved, the same key must send the signal without a question.
  window->state().base.dirtyStems.clear();
  QTest::keyClick(&window->timeline().gestureSurface(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return quit.count() == 1; }));
}

// A dropped song goes into the load flow without the file dialog; anything
// but one readable local file with a known extension is refused at the drag.
TEST_F(WorkspaceKeysTest, DroppedFilesStartTheLoadFlowOnlyWhenTheyAreSongs) {
  window->state().base.hasSession = false;
  // Four bytes are enough, because the drag is judged by name and file, not by decoding the audio.
  const auto touch = [&](const QString& name) {
    QFile file(docs.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
    return docs.filePath(name);
  };
  const auto drag = [&](const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    return enter.isAccepted();
  };
  const QUrl song = QUrl::fromLocalFile(touch("take.wav"));
  EXPECT_FALSE(drag({QUrl::fromLocalFile(touch("notes.txt"))}));
  // A folder is local and readable but not a file. The next cases each break one other condition:
  // no file on disk, a URL that is not local, and two entries, even though both name the same
  // song.
  EXPECT_FALSE(drag({QUrl::fromLocalFile(docs.path())}));
  EXPECT_FALSE(drag({QUrl::fromLocalFile(docs.filePath("missing.wav"))}));
  EXPECT_FALSE(drag({QUrl("http://127.0.0.1:9/take.wav")}));
  EXPECT_FALSE(drag({song, song}));
  window->state().base.livePedagogyMode = true;  // the trainer hides the workspace
  EXPECT_FALSE(drag({song}));
  window->state().base.livePedagogyMode = false;
  // The same song is accepted once the trainer is off, so the refusal just before came from that
  // mode.
  ASSERT_TRUE(drag({song}));

  QMimeData mime;
  mime.setUrls({song});
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &drop);
  // The question about the upload type comes after picking a file, so reaching it shows that the
  // load flow has started.
  ASSERT_TRUE(waitUntil([&] { return dialogs->asked.contains("Audio Upload Type"); }));
  EXPECT_FALSE(dialogs->asked.contains("open"));  // the dropped file was taken as picked
}

}  // namespace
}  // namespace tessaly
