// Logging out with open work: the unsaved-edits question and each user's own
// autosave, with real files and the real autosave and recovery.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "app/accounts/LogOutFlow.h"
#include "app/accounts/UserFolders.h"
#include "app/api/DawApiService.h"
#include "app/project/ProjectService.h"

namespace tessaly {
namespace {

// One signed-in user's workspace with its services, in that user's folder.
struct SignedIn {
  SignedIn(audio::AudioEngine& engine, const QString& dataFolder, const QString& userId,
           test::ScriptedDialogs& dialogs)
      : workspace(test::quietWorkspace(engine, userDocumentsFolder(dataFolder, userId))),
        api(*workspace, dialogs),
        projects(*workspace, dialogs) {}
  TessalyDAWStateBase& s() { return workspace->base; }
  bool logOut(test::ScriptedDialogs& dialogs) {
    return QCoro::waitFor(settleWorkBeforeLogOut(*workspace, api, projects, dialogs));
  }
  std::unique_ptr<TessalyDAWState> workspace;
  DawApiService api;
  ProjectService projects;
};

class LogOutFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::startOfflineEngine(engine)); }
  void TearDown() override { engine.deinit(); }

  // A user's analysed session with an edit not yet saved in a project.
  std::unique_ptr<SignedIn> editingUser(const QString& userId) {
    auto user = std::make_unique<SignedIn>(engine, data.path(), userId, dialogs);
    TessalyDAWStateBase& s = user->s();
    s.taskId = "task-" + userId.toStdString();
    s.hasSession = true;
    s.songDuration = 12.0;
    s.allStemsNotes.set("vocals", *noteListFromJson(Json::parse(R"([{"start_time": 1, "end_time": 2,
        "actual_midi": 64}])")));
    s.generatedStems.insert("vocals");
    s.activeStem = "vocals";
    user->workspace->registerUndoSnapshot();  // the edit: dirty, autosave pending
    return user;
  }
  // The task a fresh sign-in of `userId` recovers, or "" when none.
  std::string recoveredTask(const QString& userId) {
    SignedIn user(engine, data.path(), userId, dialogs);
    QCoro::waitFor(user.api.restoreAutoSaveOnStartup());
    return user.s().taskId.value_or("");
  }

  audio::AudioEngine engine;
  QTemporaryDir data;
  test::ScriptedDialogs dialogs;
};

TEST_F(LogOutFlowTest, UnsavedEditsAskFirstAndEachUserRecoversOnlyTheirOwnSession) {
  auto alice = editingUser("alice-1");
  ASSERT_TRUE(alice->workspace->autoSaveTimer.isActive());

  // Cancel: still signed in, nothing written.
  dialogs.unsavedWorkAnswer = UnsavedWorkAnswer::cancel;
  EXPECT_FALSE(alice->logOut(dialogs));
  EXPECT_EQ(dialogs.asked, QStringList{"Save Before Logging Out?"});
  EXPECT_FALSE(QFile::exists(alice->api.autosavePath()));

  // Save, but the save dialog is cancelled: still signed in.
  dialogs.unsavedWorkAnswer = UnsavedWorkAnswer::save;
  EXPECT_FALSE(alice->logOut(dialogs));

  // Save: the project is written, the autosave brought up to date.
  dialogs.savePath = data.filePath("alice.tsp");
  EXPECT_TRUE(alice->logOut(dialogs));
  EXPECT_TRUE(QFile::exists(data.filePath("alice.tsp")));
  EXPECT_TRUE(alice->s().dirtyStems.empty());
  EXPECT_TRUE(QFile::exists(alice->api.autosavePath()));
  alice.reset();

  // Another user never sees it; the same user gets it back.
  EXPECT_EQ(recoveredTask("bob-2"), "");
  EXPECT_EQ(recoveredTask("alice-1"), "task-alice-1");

  // Discard drops the edits, the recovery copy included.
  auto bob = editingUser("bob-2");
  QCoro::waitFor(bob->api._performAutoSave());
  dialogs.unsavedWorkAnswer = UnsavedWorkAnswer::discard;
  EXPECT_TRUE(bob->logOut(dialogs));
  EXPECT_FALSE(QFile::exists(bob->api.autosavePath()));
  bob.reset();
  EXPECT_EQ(recoveredTask("bob-2"), "");
  EXPECT_EQ(recoveredTask("alice-1"), "task-alice-1");
}

TEST_F(LogOutFlowTest, WithoutUnsavedEditsThePendingAutosaveIsWrittenWithoutAsking) {
  auto carol = editingUser("carol-3");
  carol->s().dirtyStems.clear();  // e.g. the edit was rendered
  EXPECT_TRUE(carol->logOut(dialogs));
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_FALSE(carol->workspace->autoSaveTimer.isActive());
  carol.reset();
  EXPECT_EQ(recoveredTask("carol-3"), "task-carol-3");
}

TEST(UserFolders, EachUserHasAFolderThatNoIdCanLeave) {
  EXPECT_EQ(userDocumentsFolder("/data", ""), "/data");
  EXPECT_EQ(userDocumentsFolder("/data", "0b7c9e2a-41f3-4c55-9d0e-1b2c3d4e5f60"),
            "/data/users/0b7c9e2a-41f3-4c55-9d0e-1b2c3d4e5f60");
  for (const QString& hostile :
       {QStringLiteral("../alice"), QStringLiteral("a/b"), QStringLiteral(".."), QString(65, 'a')}) {
    const QString folder = userDocumentsFolder("/data", hostile);
    EXPECT_TRUE(folder.startsWith("/data/users/")) << folder.toStdString();
    EXPECT_EQ(QDir::cleanPath(folder), folder) << folder.toStdString();
    EXPECT_EQ(folder.count(QChar(0x2f)), 3) << folder.toStdString();
  }
  EXPECT_NE(userDocumentsFolder("/data", "../alice"), userDocumentsFolder("/data", "../bob"));
}

}  // namespace
}  // namespace tessaly
