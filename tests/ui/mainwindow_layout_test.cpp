// The workspace window: main menu rules, the meter bridge, the docked mixer
// threshold and the sidebar's loop menu.
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "QtPrinters.h"
#include "ScriptedHttpServer.h"
#include "app/backend/BackendService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "audio/engine/AudioEngine.h"
#include "audio/wav/WavWriter.h"
#include "ui/admin/GodModeDashboard.h"
#include "ui/help/TessalyHelpTarget.h"
#include "ui/mixer/ChannelStrip.h"
#include "ui/mixer/ChannelVuMeter.h"
#include "ui/mixer/MixerConsole.h"
#include "ui/shell/MessageBar.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/IntroClip.h"
#include "ui/workspace/StemMeterBridge.h"
#include "ui/workspace/TessalyDAW.h"
#include "ui/workspace/ToolGroup.h"
#include "ui/workspace/WorkspaceSidebar.h"

namespace tessaly {
namespace {

// Answers every confirmation with `confirmAnswer`; nothing else is asked here.
class ScriptedDialogs : public Dialogs {
 public:
  // confirm() reads this at the moment it is called, so a test can refuse one question and accept
  // the next by flipping the field between calls.
  bool confirmAnswer = true;
  QCoro::Task<std::optional<PickedFile>> openAudioFile() override { co_return std::nullopt; }
  QCoro::Task<std::optional<UploadTypeAnswer>> showUploadTypeDialog() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showAcousticProfileDialog() override { co_return std::nullopt; }
  QCoro::Task<std::optional<InstrumentsAnswer>> showOptimizeMixDialog() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showImportedTrackDialog() override { co_return std::nullopt; }
  // The coroutine finishes without suspending, so code awaiting the answer carries on within the
  // same call and a test can check the outcome on the next line, with no event loop turn.
  QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return confirmAnswer; }
  QCoro::Task<SaveOutcome> saveBytes(QString, QString, QString, QByteArray) override {
    co_return SaveOutcome{};
  }
  QCoro::Task<std::optional<PickedFile>> openProjectFile() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> chooseSavePath(QString, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showExportFormatDialog(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> pickStem(QString, QStringList) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showAdvancedDownloadsDialog() override { co_return std::nullopt; }
  QCoro::Task<std::optional<bool>> showTonegraphOptions() override { co_return std::nullopt; }
  QCoro::Task<UnsavedWorkAnswer> askUnsavedWork(QString, QString) override {
    co_return UnsavedWorkAnswer::cancel;
  }
};

// GoogleTest builds a fresh fixture for each test, so engine, documents folder, backend and window
// start anew. State kept outside the fixture, such as QSettings, carries over and has to be reset
// by the test that changes it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, but TearDown
    // still runs. It then resets a null window, which does nothing.
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The backend gets a loopback address and keeps its session file in the temporary folder. The
    // administrator test writes that same file before it calls initialize().
    backend =
        std::make_unique<BackendService>(QUrl("http://127.0.0.1:9"), "anon", docs.filePath("session.json"));
    auto scripted = std::make_unique<ScriptedDialogs>();
    // Take the raw pointer before the move below empties `scripted`. The window owns the object
    // from then on, so `dialogs` is for use with the window built here, not with a replacement.
    dialogs = scripted.get();
    window = std::make_unique<TessalyDAW>(
        *backend, WorkspaceServices{engine, [](const QString&, const QString&) {}, docs.path()},
        std::move(scripted));
    // 1280 is above the 900 pixel limit for docking, so tests that just show the window can count
    // on a docked mixer.
    window->resize(1280, 800);
  }
  void TearDown() override {
    // The window works with the engine, so it goes first and the engine is shut down after it.
    window.reset();
    engine.deinit();
  }
  // Looks the state up through the current window on each call, so it also follows a test that
  // replaces `window`. Writing through it sets the fields alone; wrap the write in
  // state().update() when widgets must react to it.
  TessalyDAWStateBase& s() { return window->state().base; }
  // Finds an entry by its visible label. A shortcut follows the label after a tab, so "Load New
  // Audio" matches the text before the tab. Returns null when no entry matches, which tests also
  // use to prove that an entry is absent.
  QAction* menuAction(const QString& label) {
    for (QAction* a : window->mainMenu()->actions())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == label) return a;
    return nullptr;
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<BackendService> backend;
  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<TessalyDAW> window;
};

TEST_F(MainWindowTest, BusyWorkspaceKeepsOnlyTogglesAndAccountEntries) {
  s().hasSession = true;
  // The debug entries in the table below, such as "Reprocess X-Ray", need this preference. It is
  // stored outside the fixture and is removed again further down.
  QSettings().setValue("show_debug_menu", true);
  struct Case {
    const char* label;
    bool enabledIdle;
    bool enabledBusy;
  };
  // Expected enabled state for each label, first with no work running and then during an X-Ray.
  // Entries with true in both columns must stay usable while the workspace is busy.
  const Case cases[] = {
      {"New Project (Clear Workspace)", true, false},
      {"Load New Audio", true, false},
      {"Import Individual Track", true, false},
      {"Load Second Take (Overlay)", true, false},
      {"Reprocess X-Ray", true, false},
      {"Extract Piano (Experimental)", true, false},
      {"Synth Audio Settings", true, true},
      {"Show Track Nudge Controls", true, true},
      {"Play from Selected Note", true, true},
      {"Enable Inspection Mode (Help Overlay)", true, true},
      {"Log Out", true, true},
      {"Load Project", true, false},
      {"Save Project As...", true, false},
      {"Export Stems Archive", true, false},
      {"Advanced Downloads", true, false},
      {"Show Scorecard", true, false},
      {"Enable Live Pedagogy", true, false},
      {"Pitch Color Key", true, true},
      // The AI scan needs the active stem's audio, and no job or X-Ray running.
      {"Detect AI Synthetic Vocals (Experimental)", false, false},
      {"Manage Account", true, true},
      {"Submit Bugs / Features", true, true},
      {"Delete Account", true, true},
  };
  for (const bool busy : {false, true}) {
    // One kind of work stands for "busy" here. The idle pass runs first, so the flag is still set
    // when the loop ends.
    window->state().update([&] { s().isXrayProcessing = busy; });
    for (const Case& c : cases) {
      // Fetched again for each case, after the state change, so the check reads the menu as it
      // stands now. The null check has to come first because the next line dereferences the
      // action.
      QAction* action = menuAction(c.label);
      ASSERT_NE(action, nullptr) << c.label;
      EXPECT_EQ(action->isEnabled(), busy ? c.enabledBusy : c.enabledIdle) << c.label << " busy=" << busy;
    }
  }
  const QList<QAction*> actions = window->mainMenu()->actions();
  // Separators are actions too and must be left out. The table names 22 entries, so the total of
  // 28 also notices an entry added or removed outside the table. The debug entries are included,
  // as their preference is still on.
  EXPECT_EQ(std::count_if(actions.begin(), actions.end(), [](QAction* a) { return !a->isSeparator(); }), 28);
  // The debug section shows only while its preference is on.
  QSettings().remove("show_debug_menu");
  // No state update comes between removing the preference and this lookup, so the menu must take
  // the preference into account whenever it is asked for.
  EXPECT_EQ(menuAction("Reprocess X-Ray"), nullptr);
  // The shortcut text is built from the standard Open key instead of being written out, because
  // that key can differ by platform.
  EXPECT_EQ(menuAction("Load New Audio")->text(),
            "Load New Audio\t" + QKeySequence(QKeySequence::Open).toString());
}

TEST_F(MainWindowTest, RestoreEntryCountsHiddenTracksAndRestoresOne) {
  // The count is part of the label, so looking the entry up by its full text checks the number as
  // well.
  QAction* none = menuAction("Restore Hidden Stems (0)");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->isEnabled());
  s().channels = {{"1", "Vocals", "vocals", "vocals"}, {"2", "Bass", "bass", "bass"}};
  s().targetStems.insert("vocals");
  s().targetStems.insert("bass");
  // Each deletion hides one track, taking the count from 0 to 2. The argument is the stem key, not
  // the channel's display name.
  window->state().deleteChannel("vocals");
  window->state().deleteChannel("bass");
  QAction* two = menuAction("Restore Hidden Stems (2)");
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->isEnabled());
  // Two tracks are still waiting to be restored, so it is the running upload that disables the
  // entry.
  window->state().update([&] { s().isUploading = true; });
  EXPECT_FALSE(menuAction("Restore Hidden Stems (2)")->isEnabled());
}

TEST_F(MainWindowTest, MeterBridgeOrdersChipsAndLeavesOutDrumPieces) {
  window->state().update([&] {
    for (const char* key :
         {"other", "kick", "zeta", "instrumental", "vocals", "drums", "alpha", "snare", "bass"})
      s().targetStems.insert(key);
  });
  // Nine keys go in and seven come out: kick and snare get no chip. The familiar stems lead in a
  // fixed order, unknown ones follow alphabetically (alpha, zeta), and instrumental comes last
  // even after those.
  const std::vector<std::string> expected = {"vocals", "drums", "bass",        "other",
                                             "alpha",  "zeta",  "instrumental"};
  EXPECT_EQ(window->meterBridge().chipKeys(), expected);
  window->state().update([&] { s().targetStems.clear(); });
  EXPECT_TRUE(window->meterBridge().chipKeys().empty());
}

TEST_F(MainWindowTest, LongPressHideAsksThenHidesTheTrack) {
  s().channels = {{"1", "Vocals", "vocals", "vocals"}};
  window->state().update([&] { s().targetStems.insert("vocals"); });
  dialogs->confirmAnswer = false;
  // The refusal arrives within this call, so the channel must still be there on the next line.
  window->confirmHideStem("vocals");
  EXPECT_EQ(s().channels.size(), 1u);
  dialogs->confirmAnswer = true;
  window->confirmHideStem("vocals");
  EXPECT_TRUE(s().channels.empty());
  ASSERT_EQ(s().hiddenChannels.size(), 1u);
  EXPECT_EQ(window->messageBar().text(), "Hidden VOCALS. Moved to Trash Bin.");
  // Hiding a track must take its chip off the bridge as well as its channel out of the list.
  EXPECT_TRUE(window->meterBridge().chipKeys().empty());
}

TEST_F(MainWindowTest, PortraitPutsTheToolsInAScrollingStripAboveTheBridge) {
  window->show();
  window->resize(1280, 800);
  QApplication::processEvents();
  StemMeterBridge& bridge = window->meterBridge();
  // Positions are mapped to the window because the widgets may have different parents, whose own
  // coordinates could not be compared.
  const auto top = [&](QWidget& w) { return w.mapTo(window.get(), QPoint(0, 0)); };
  EXPECT_EQ(top(bridge).y(),
            top(*window->findChild<QScrollArea*>(QStringLiteral("toolStrip"))).y());  // side by side
  // In the wide layout both share one top edge and the bridge starts to the right of the window's
  // left edge.
  EXPECT_GT(top(bridge).x(), 0);

  window->resize(480, 900);
  // Lets pending layout work finish; positions read before this could still be those of the wide
  // arrangement.
  QApplication::processEvents();
  auto* strip = window->findChild<QScrollArea*>(QStringLiteral("toolStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->height(), 36);
  EXPECT_EQ(top(bridge).x(), 0);
  // The strip is 36 pixels high, so the bridge has to begin exactly 36 below the strip's top, with
  // neither gap nor overlap.
  EXPECT_EQ(top(bridge).y(), top(*strip).y() + 36);
  EXPECT_EQ(bridge.height(), 72);
}

TEST_F(MainWindowTest, MixerDocksOnlyAboveNineHundredPixels) {
  window->show();  // resize events reach shown windows only
  // 900 is the limit itself and still counts as narrow; docking starts at 901.
  window->resize(900, 600);
  EXPECT_EQ(window->dockedMixer(), nullptr);
  // The same button does two jobs. In a narrow window it opens the floating mixer, and in a wide
  // one it toggles the docked mixer's flag.
  window->toolGroup().mixerButton()->click();
  EXPECT_NE(window->floatingMixer(), nullptr);
  EXPECT_TRUE(s().dockedMixerVisible);  // the narrow window left the flag alone
  // One more pixel is enough for the docked mixer to appear, since its flag stayed true
  // throughout.
  window->resize(901, 600);
  EXPECT_NE(window->dockedMixer(), nullptr);
  window->toolGroup().mixerButton()->click();
  EXPECT_FALSE(s().dockedMixerVisible);
  EXPECT_EQ(window->dockedMixer(), nullptr);
}

TEST_F(MainWindowTest, LoopMenuOffersEachMarkerPairOnce) {
  WorkspaceSidebar& sidebar = window->sidebar();
  sidebar.rebuildMenus();
  // A new workspace has two markers, Start and End, which make one pair. Reversed pairs are not
  // offered.
  ASSERT_EQ(sidebar.loopRegionMenu()->actions().size(), 1);
  EXPECT_EQ(sidebar.loopRegionMenu()->actions()[0]->text(), QString::fromUtf8("Start \u2192 End"));
  EXPECT_EQ(sidebar.goToMarkerMenu()->actions()[1]->text(), "End  00:30");
  // 61.6 seconds is chosen to show rounding: the menu reads 01:02, where cutting off the fraction
  // would give 01:01.
  window->state().update([&] { s().markers.push_back({"m3", 61.6, "Bridge"}); });
  sidebar.rebuildMenus();
  QStringList labels;
  for (QAction* a : sidebar.loopRegionMenu()->actions()) labels << a->text();
  // Three markers give three pairs, each running from the earlier marker to the later one.
  EXPECT_EQ(labels,
            (QStringList{QString::fromUtf8("Start \u2192 End"), QString::fromUtf8("Start \u2192 Bridge"),
                         QString::fromUtf8("End \u2192 Bridge")}));
  EXPECT_EQ(sidebar.goToMarkerMenu()->actions()[2]->text(), "Bridge  01:02");
  // Index 2 is End to Bridge. The loop must take the markers' exact times, 30.0 and 61.6, and not
  // the rounded 62 seconds shown in the menu.
  sidebar.loopRegionMenu()->actions()[2]->trigger();
  EXPECT_DOUBLE_EQ(s().loopStart, 30.0);
  EXPECT_DOUBLE_EQ(s().loopEnd, 61.6);
}

TEST_F(MainWindowTest, ToolsNeedAnAvailableNonDrumStem) {
  window->state().update([&] { s().activeStem = ""; });
  EXPECT_FALSE(window->toolGroup().xrayButton()->isEnabled());
  // The drum stem is marked as generated so that availability cannot be the reason for the
  // disabled button; being drums has to be.
  window->state().update([&] {
    s().activeStem = "drums";
    s().generatedStems.insert("drums");
  });
  EXPECT_FALSE(window->toolGroup().xrayButton()->isEnabled());
  window->state().update([&] {
    s().activeStem = "vocals";
    s().generatedStems.insert("vocals");
  });
  EXPECT_TRUE(window->toolGroup().xrayButton()->isEnabled());
  // The stem still qualifies, so this isolates the rule that a running render blocks the tool.
  window->state().update([&] { s().isRendering = true; });
  EXPECT_FALSE(window->toolGroup().xrayButton()->isEnabled());
}

TEST_F(MainWindowTest, TheEarRendersOnlyPendingEditsOfTheActiveStem) {
  QToolButton* ear = window->toolGroup().renderButton();
  NoteList notes;
  // One note is enough: the button needs the active stem to have notes as well as unrendered
  // edits.
  notes.push_back(NoteRecord(Json::parse(R"({"start_time": 0.1, "end_time": 0.4, "actual_midi": 62})")));
  window->state().update([&] {
    s().activeStem = "vocals";
    s().allStemsNotes.set("vocals", notes);
  });
  EXPECT_FALSE(ear->isEnabled());  // nothing to render
  window->state().update([&] { s().dirtyStems.insert("vocals"); });
  EXPECT_TRUE(ear->isEnabled());
  EXPECT_NE(ear->graphicsEffect(), nullptr);  // the red glow
  window->state().update([&] { s().isUploading = true; });
  EXPECT_FALSE(ear->isEnabled());
  // The upload ends and the notes go in a single update while the stem stays dirty. The button
  // must therefore remain off because there are no notes, not because of the upload.
  window->state().update([&] {
    s().isUploading = false;
    s().allStemsNotes.set("vocals", NoteList{});
  });
  EXPECT_FALSE(ear->isEnabled());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST_F(MainWindowTest, ANudgeMovesTheTracksVoiceAtOnce) {
  // Three seconds at 44.1 kHz, which leaves plenty of audio on both sides of the 1.0 second
  // position used below.
  const std::vector<float> samples(3 * 44100, 0.1f);
  const auto wav = audio::encodeWav(samples);
  s().stemAudioBytes.set("vocals", std::make_shared<const Bytes>(wav));
  // Runs the event loop until loading is done, so the stem has a player handle before anything
  // seeks it.
  QCoro::waitFor(window->state().audio().loadStemPlayerSource("vocals", "", "task"));
  window->state().update([&] {
    s().targetStems.insert("vocals");
    s().showNudgeControls = true;
    s().playheadTime = 1.0;
  });
  // Setting playheadTime above changes the workspace state; the players are moved to the same time
  // separately.
  window->state().audio().seekAllPlayers(1.0);
  StemChip* chip = nullptr;
  for (StemChip* c : window->meterBridge().findChildren<StemChip*>())
    if (c->key() == "vocals") chip = c;
  ASSERT_NE(chip, nullptr);
  QToolButton* later = nullptr;
  // The nudge buttons are told apart by their text, and "+" is the one that moves the track later.
  for (QToolButton* b : chip->findChildren<QToolButton*>())
    if (b->text() == "+") later = b;
  ASSERT_NE(later, nullptr);
  later->click();
  EXPECT_DOUBLE_EQ(*s().stemNudge.find("vocals"), 0.1);
  // A track that starts 0.1 seconds later must be 0.1 seconds less far into its audio at the same
  // playhead: 1.0 - 0.1 = 0.9. Playback was not started here, so the nudge itself has to move the
  // player.
  EXPECT_NEAR(*engine.getPosition(*s().stemHandles.find("vocals")), 0.9, 1e-3);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Sends a right press straight to the widget's centre and returns once it has been handled, so
// callers can look for a help sheet at once. No release follows; the press alone must open the
// sheet.
void rightClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

TEST_F(MainWindowTest, InspectionModeExplainsControlsThatKeepWorking) {
  window->show();
  auto* play = window->findChild<QToolButton*>("transportPlay");
  ASSERT_NE(play, nullptr);

  rightClick(play);  // mode off: nothing to explain
  EXPECT_EQ(window->findChild<HelpSheet*>(), nullptr);

  window->_handleMenuSelection("toggle_help_mode");
  ASSERT_TRUE(s().helpModeActive);
  rightClick(play);
  auto* sheet = window->findChild<HelpSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleText(), "MASTER TRANSPORT (PLAY / PAUSE)");
  EXPECT_EQ(sheet->sectionTexts().size(), 3);
  sheet->close();
  // A closed sheet is deleted through a posted event. Delivering those events now keeps the next
  // findChild from returning the old sheet.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->findChild<HelpSheet*>(), nullptr);

  // The controls still do their job: the explained cut tool switches cut mode.
  QToolButton* cut = window->toolGroup().cutButton();
  const bool wasCutting = s().cutMode;
  // Help mode is still on: a left click must work the tool as usual, while a right press asks for
  // its explanation.
  QTest::mouseClick(cut, Qt::LeftButton);
  EXPECT_NE(s().cutMode, wasCutting) << "cut tool enabled: " << cut->isEnabled();

  // The logo explains itself with one text; the other sections show captions only.
  rightClick(window->findChild<QWidget*>("logo"));
  sheet = window->findChild<HelpSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleText(), "TESSALY LOGO & BRAND BAR");
  EXPECT_EQ(sheet->sectionTexts(), QStringList{"Displays app branding and build profile."});
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The meters follow the levels the transport sets each playback frame, with
// no other change to the workspace to repaint them.
TEST_F(MainWindowTest, MixerMetersMoveWithEachPlaybackFrame) {
  window->show();
  // The meter needs a channel strip for the stem, and the state is set to look like playback
  // although no audio is loaded.
  window->state().update([&] {
    s().targetStems.insert("vocals");
    s().activeSources.insert("vocals");
    s().isPlaying = true;
  });
  ASSERT_NE(window->dockedMixer(), nullptr);
  ChannelVuMeter* meter = window->dockedMixer()->strip("vocals")->meter();
  // Half level lights 4 of the 8 segments and full level lights all 8. The final 0.0 checks that
  // the meter falls straight to nothing instead of holding its last value.
  for (const auto& [level, lit] : {std::pair{0.5, 4}, std::pair{1.0, 8}, std::pair{0.0, 0}}) {
    window->state().setMeterLevel("vocals", level);
    // Emitted by hand in place of a real playback frame. The meter has to react before the call
    // returns, as it is read on the next line.
    emit window->timeline().transport().frameAdvanced();
    EXPECT_EQ(meter->litSegments(), lit) << level;
  }
}

TEST_F(MainWindowTest, InspectionModeReachesTheMixerStrips) {
  window->show();
  window->state().update([&] { s().targetStems.insert("vocals"); });
  ASSERT_NE(window->dockedMixer(), nullptr);
  ChannelStrip* strip = window->dockedMixer()->strip("vocals");
  ASSERT_NE(strip, nullptr);
  window->_handleMenuSelection("toggle_help_mode");
  rightClick(strip->fader());
  auto* sheet = window->findChild<HelpSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleText(), "VOLUME & PAN FADERS");
  sheet->close();
  // Without this the first sheet could still be a child of the window, and the search after the
  // second press might find it instead of the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  rightClick(strip->slot(0));
  sheet = window->findChild<HelpSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleText(), "DSP PLUGIN RACK");
  EXPECT_TRUE(sheet->sectionTexts().front().contains("• Reverb: Freeverb space generator."));
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST_F(MainWindowTest, TheStemSelectorChangesTheTargetStemsAtOnce) {
  window->show();
  window->state().update([&] { s().targetStems.insert("vocals"); });
  window->_handleMenuSelection("stem_tree");
  // The menu call returns with the dialog still open, so the test can work its controls while the
  // workspace stays live behind it.
  auto* dialog = window->findChild<QDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Stem Extraction Matrix");
  auto* vocals = dialog->findChild<QCheckBox*>("vocals");
  auto* cello = dialog->findChild<QCheckBox*>("cello");
  ASSERT_TRUE(vocals && cello);
  EXPECT_TRUE(vocals->isChecked());
  EXPECT_FALSE(cello->isChecked());
  EXPECT_FALSE(cello->isVisible());  // the orchestral group starts closed
  // A box in a closed group can still be changed from code. Cello is ticked before vocals is
  // cleared, so the selection does not become empty in between.
  cello->setChecked(true);
  vocals->setChecked(false);
  EXPECT_TRUE(s().targetStems.contains("cello"));
  EXPECT_FALSE(s().targetStems.contains("vocals"));
  EXPECT_EQ(window->meterBridge().chipKeys(), std::vector<std::string>{"cello"});
  cello->setChecked(false);  // nothing ticked: no chips
  EXPECT_TRUE(window->meterBridge().chipKeys().empty());
}

// The window asks the analysis server what it can make as it opens; stems
// it cannot make are shown but disabled, in the stem selector and on the
// meter bridge, with the reason as tooltip. A stem already produced stays.
TEST_F(MainWindowTest, StemsTheServerCannotMakeAreShownDisabledWithTheReason) {
  test::ScriptedHttpServer server;
  server.handle("GET", "/capabilities", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"stems": ["vocals", "drums", "bass", "other", "instrumental"]})", "application/json");
  });
  // The server must be running before the new window is built, because the window asks for the
  // capabilities as it opens and needs the server's address.
  server.start();
  // The fixture's window was built without this server's address, so it is replaced. Resetting
  // first makes sure that two windows do not share the engine and backend.
  window.reset();
  auto scripted = std::make_unique<ScriptedDialogs>();
  window =
      std::make_unique<TessalyDAW>(*backend,
                                   WorkspaceServices{engine, [](const QString&, const QString&) {},
                                                     docs.path(), QString::fromStdString(server.baseUrl())},
                                   std::move(scripted));
  window->resize(1280, 800);
  window->show();
  // The optional stays empty until the answer arrives. Waiting here runs the event loop, so the
  // reply can be handled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return s().producibleStems.has_value(); }, 10000));
  window->state().update([&] {
    // Vocals is on the server's list, piano and cello are not, and guitar is missing too but is
    // marked as generated just below. That covers each reason for a chip to be on or off.
    for (const char* key : {"vocals", "piano", "guitar", "cello"}) s().targetStems.insert(key);
    s().generatedStems.insert("guitar");  // imported as a single stem
  });

  const std::string unavailable = "Not available on this analysis server";
  for (const char* key : {"piano", "cello"}) {
    StemChip* chip = window->meterBridge().chip(key);
    ASSERT_NE(chip, nullptr) << key;
    EXPECT_FALSE(chip->isEnabled()) << key;
    EXPECT_EQ(chip->toolTip().toStdString(), unavailable) << key;
  }
  for (const char* key : {"vocals", "guitar"}) {
    EXPECT_TRUE(window->meterBridge().chip(key)->isEnabled()) << key;
    EXPECT_NE(window->meterBridge().chip(key)->toolTip().toStdString(), unavailable) << key;
  }

  window->_handleMenuSelection("stem_tree");
  auto* dialog = window->findChild<QDialog*>();
  ASSERT_NE(dialog, nullptr);
  const auto box = [&](const char* key) { return dialog->findChild<QCheckBox*>(key); };
  for (const char* key : {"bass", "other", "violin", "forensic_id"}) {
    ASSERT_NE(box(key), nullptr) << key;
    const bool offered = std::string(key) == "bass" || std::string(key) == "other";
    EXPECT_EQ(box(key)->isEnabled(), offered) << key;
    // Compares two yes/no values: the tooltip must give the reason exactly when the stem is not
    // offered. It fails both for a missing reason and for one shown on a usable stem.
    EXPECT_EQ(box(key)->toolTip().toStdString() == unavailable, !offered) << key;
  }
  // "piano" was chosen before: it can still be taken away.
  EXPECT_TRUE(box("piano")->isEnabled());
  EXPECT_EQ(box("piano")->toolTip().toStdString(), unavailable);
  // Clearing the box must work even though the server cannot make the stem; otherwise an earlier
  // choice could not be undone.
  box("piano")->setChecked(false);
  EXPECT_FALSE(s().targetStems.contains("piano"));
  EXPECT_TRUE(box("guitar")->isEnabled());
  dialog->close();
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST_F(MainWindowTest, TheStartUpClipPlaysThenFadesAwayAndIsReleased) {
  window->show();
  window->playIntroClip(300);
  // A QPointer turns null when its object is deleted, which lets the loop and the checks below
  // notice the release without touching freed memory.
  QPointer<IntroClip> clip = window->introClip();
  ASSERT_NE(clip, nullptr);
  bool seen = false;
  for (int waited = 0; waited < 5000 && clip; waited += 10) {
    // Keeps the event loop running for 10 milliseconds so that the clip can play and fade. The
    // clip may be deleted during this wait, hence the second null test on the next line.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    if (clip && clip->isVisible() && clip->introVideo()) seen = true;
  }
  // Checked separately because a clip that was released without ever showing its video would also
  // leave the pointers null.
  EXPECT_TRUE(seen) << "the clip never played";
  EXPECT_EQ(clip, nullptr);  // faded and released
  EXPECT_EQ(window->introClip(), nullptr);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST_F(MainWindowTest, ALongPressOnTheLogoIsTheAdministratorsAlone) {
  QFile stored(docs.filePath("session.json"));
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  // The expiry is set an hour ahead of the current time, so the stored session is still valid when
  // initialize() reads it.
  stored.write(R"({"access_token": "a", "token_type": "bearer", "expires_in": 3600, "expires_at": )" +
               QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600) +
               R"(, "refresh_token": "r", "user": {"id": "u1", "email": "singer@example.test"}})");
  stored.close();
  QCoro::waitFor(backend->initialize());
  ASSERT_TRUE(backend->currentSession());

  // The first address belongs to someone else. The second differs from the signed-in one just in
  // capitals and surrounding spaces, so the comparison has to ignore both.
  for (const QString admin : {"someone.else@example.test", " Singer@Example.test "}) {
    WorkspaceServices services{engine, [](const QString&, const QString&) {}, docs.path()};
    services.adminEmail = admin;
    // Each address needs its own window, since it is passed in at construction. The fixture's s()
    // would reach the other window, so the state is taken from `daw` directly.
    TessalyDAW daw(*backend, std::move(services), std::make_unique<ScriptedDialogs>());
    daw.show();
    auto* logo = daw.findChild<QWidget*>(QStringLiteral("logo"));
    ASSERT_NE(logo, nullptr);
    const bool isAdmin = admin.contains("Singer");
    for (const bool helpMode : {true, false}) {
      daw.state().update([&] { daw.state().base.helpModeActive = helpMode; });
      daw.messageBar().hide();
      QTest::mousePress(logo, Qt::LeftButton);
      // Holds the button long enough to count as a long press, with the event loop running so that
      // timers can fire.
      QTest::qWait(650);
      QTest::mouseRelease(logo, Qt::LeftButton);
      // A workspace on no page stack opens the dashboard as a window of its own.
      auto* dashboard = daw.findChild<GodModeDashboard*>();
      // Of the four combinations one opens the dashboard: the administrator with help mode off. In
      // help mode a long press opens none, even for the administrator.
      EXPECT_EQ(dashboard != nullptr, isAdmin && !helpMode) << admin.toStdString() << " help " << helpMode;
      // Removes the dashboard before the next pass, which would otherwise find this one. Deleting
      // a null pointer does nothing, so the other cases need no check.
      delete dashboard;
      if (auto* sheet = daw.findChild<QWidget*>(QStringLiteral("helpSheet"))) sheet->close();
    }
  }
}

}  // namespace
}  // namespace tessaly
