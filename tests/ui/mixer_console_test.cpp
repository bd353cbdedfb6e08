// The mixer console: strip list, labels, meters, double-click resets and
// effect slots, with the engine-side calls recorded.
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "app/workspace/TessalyDAWState.h"
#include "audio/engine/AudioEngine.h"
#include "ui/mixer/ChannelStrip.h"
#include "ui/mixer/ChannelVuMeter.h"
#include "ui/mixer/DrumSubmixerGroupWidget.h"
#include "ui/mixer/MixerConsole.h"

namespace tessaly {
namespace {

// Builds a workspace and a docked console for each test. The four engine callbacks only count
// calls or record stem keys, so a test can check what the console asks of the engine.
class MixerConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = test::quietWorkspace(engine, docs.path());
    // Kick is the one drum stem in the set, so erasing it is enough to make the drum bus
    // disappear.
    for (const char* key : {"vocals", "instrumental", "kick", "bass"}) s().targetStems.insert(key);
    // The callbacks are matched by position: volume refresh, stem update, stem plugin apply,
    // master apply.
    MixerEngineCalls calls{
        [this] { ++volumeRefreshes; }, [this](const std::string& k) { updated.push_back(k); },
        [this](const std::string& k) { pluginApplies.push_back(k); }, [this] { ++masterApplies; }};
    console = std::make_unique<MixerConsole>(*workspace, MixerForm::docked, calls);
  }
  void TearDown() override {
    // Teardown runs against the order of construction: the console refers to the workspace, and
    // the workspace was built on the engine. GoogleTest also calls this after a failed SetUp, when
    // both pointers are still null and the resets do nothing.
    console.reset();
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  // Delivers a lone double-click event with no press before it. sendEvent is synchronous, so the
  // widget's handler has run when this returns.
  static void doubleClick(QWidget* w) {
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<MixerConsole> console;
  int volumeRefreshes = 0;
  int masterApplies = 0;
  std::vector<std::string> updated;
  std::vector<std::string> pluginApplies;
};

TEST_F(MixerConsoleTest, StripListFollowsTheSession) {
  // The chips' order (vocals, drums, bass), the drum bus where the drums chip stands.
  EXPECT_EQ(mixerStripKeys(s()), (std::vector<std::string>{"master", "vocals", "drums", "bass", "synth"}));
  ASSERT_NE(console->drumGroup(), nullptr);
  workspace->update([&] {
    s().targetStems.erase("kick");
    s().isOriginalMixAvailable = true;
  });
  EXPECT_EQ(mixerStripKeys(s()), (std::vector<std::string>{"master", "original", "vocals", "bass", "synth"}));
  EXPECT_NE(console->strip("original"), nullptr);
}

TEST_F(MixerConsoleTest, PanLabelsAndDoubleClickResets) {
  ChannelStrip* vocals = console->strip("vocals");
  ASSERT_NE(vocals, nullptr);
  // The side follows the sign and the number is the rounded percentage: 0.004 is 0.4 %, which
  // rounds to 0 but still reads "R 0", while exactly 0.0 reads "C".
  const std::pair<double, QString> cases[] = {{-0.25, "L 25"}, {0.004, "R 0"}, {0.0, "C"}, {1.0, "R 100"}};
  for (const auto& [pan, label] : cases) {
    workspace->update([&] { s().getChannelState("vocals").pan = pan; });
    EXPECT_EQ(vocals->panLabel()->text(), label) << pan;
  }
  // Moves both values off their defaults first, so the double-clicks have something to reset.
  workspace->update([&] {
    s().getChannelState("vocals").volume = 0.4;
    s().getChannelState("vocals").pan = -0.5;
  });
  EXPECT_EQ(vocals->volumeLabel()->text(), "40%");
  doubleClick(vocals->fader());
  doubleClick(vocals->panSlider());
  EXPECT_DOUBLE_EQ(s().getChannelState("vocals").volume, 1.0);
  EXPECT_DOUBLE_EQ(s().getChannelState("vocals").pan, 0.0);
  EXPECT_EQ(vocals->volumeLabel()->text(), "100%");
  EXPECT_EQ(vocals->panLabel()->text(), "C");
  EXPECT_GE(volumeRefreshes, 1);
  EXPECT_FALSE(workspace->autoSaveTimer.isActive());  // resets schedule no autosave
}

TEST_F(MixerConsoleTest, VuMeterLightsCeilingOfEighths) {
  ChannelVuMeter meter;
  // Lit segments are the level times eight, rounded up: 0.51 gives 4.08, so 5. Levels outside 0 to
  // 1 are clamped, so 3.0 lights 8 and -1.0 lights none.
  const std::pair<double, int> cases[] = {{0.0, 0}, {0.5, 4}, {0.51, 5}, {1.0, 8}, {3.0, 8}, {-1.0, 0}};
  for (const auto& [level, lit] : cases) {
    meter.setLevel(level);
    EXPECT_EQ(meter.litSegments(), lit) << level;
  }
  // A strip shows its level only while playing and active.
  s().meterLevels.set("vocals", 0.5);
  // The level was stored without a notification; an empty update makes the strip read it. It stays
  // dark because nothing is playing and vocals is not active.
  workspace->update([] {});
  EXPECT_EQ(console->strip("vocals")->meter()->litSegments(), 0);
  workspace->update([&] {
    s().isPlaying = true;
    s().activeSources.insert("vocals");
  });
  EXPECT_EQ(console->strip("vocals")->meter()->litSegments(), 4);
}

TEST_F(MixerConsoleTest, ChoosingTheSamePluginTwiceAppliesOnce) {
  QComboBox* slot = console->strip("vocals")->slot(0);
  const int reverb = slot->findText("Reverb");
  for (int i = 0; i < 2; ++i) {
    // Setting the index from code does not emit activated, so the test emits it by hand to stand
    // for the user's choice.
    slot->setCurrentIndex(reverb);
    emit slot->activated(reverb);
  }
  EXPECT_EQ(pluginApplies, std::vector<std::string>{"vocals"});
  EXPECT_EQ(s().getChannelState("vocals").plugin1, "Reverb");
  // Slots count from zero, so slot 3 is stored as plugin4. The master reports through its own
  // callback rather than the one that carries a stem key.
  QComboBox* masterSlot = console->strip("master")->slot(3);
  masterSlot->setCurrentIndex(masterSlot->findText("EQ"));
  emit masterSlot->activated(masterSlot->findText("EQ"));
  EXPECT_EQ(masterApplies, 1);
  EXPECT_EQ(s().getChannelState("master").plugin4, "EQ");
}

TEST_F(MixerConsoleTest, DrumBusScalesItsMembersAndMarksThemDirty) {
  DrumSubmixerGroupWidget* group = console->drumGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(group->expanded());
  // The fader counts in percent, so 50 is stored as 0.5 under the bus key. All five pieces are
  // then reported once each, in order, though only kick is among the target stems.
  group->busStrip()->fader()->setValue(50);
  EXPECT_DOUBLE_EQ(s().getChannelState("drums").volume, 0.5);
  EXPECT_EQ(updated, (std::vector<std::string>{"kick", "snare", "hihat", "toms", "cymbals"}));
  EXPECT_TRUE(s().dirtyStems.contains("drums"));
  EXPECT_FALSE(workspace->autoSaveTimer.isActive());
}

// Every strip's value labels stay inside the console at its docked height,
// the drum kit pieces included, so no fader value is ever cut off.
TEST_F(MixerConsoleTest, StripsFitTheDockedConsoleHeight) {
  // The pieces have to be expanded to take part in the layout being measured.
  console->drumGroup()->setExpanded(true);
  console->resize(1280, MixerConsole::kDockedHeight);
  console->show();
  // Lets the pending show and layout events run, otherwise the geometry read below would be out of
  // date.
  QApplication::processEvents();
  QList<ChannelStrip*> strips = console->findChildren<ChannelStrip*>();
  ASSERT_GE(strips.size(), 9);  // master, vocals, bass, synth, the bus and five pieces
  const QRect inside = console->rect();
  for (ChannelStrip* strip : strips) {
    for (QWidget* value :
         {static_cast<QWidget*>(strip->volumeLabel()), static_cast<QWidget*>(strip->panLabel())}) {
      if (!value) continue;
      // Label positions are relative to their parents, so they are mapped into the console before
      // comparing; contains() needs the whole rectangle inside.
      const QRect where(value->mapTo(console.get(), QPoint(0, 0)), value->size());
      EXPECT_TRUE(inside.contains(where))
          << strip->objectName().toStdString() << " value at y " << where.top() << ".." << where.bottom();
      // A label squeezed below one line of its font would crop its text even with its rectangle
      // inside the console.
      EXPECT_GE(value->height(), value->fontMetrics().height()) << strip->objectName().toStdString();
    }
    // Stops the labels from fitting merely because the fader was squashed to nothing.
    EXPECT_GE(strip->fader()->height(), 40) << strip->objectName().toStdString();
  }
}

}  // namespace
}  // namespace tessaly
