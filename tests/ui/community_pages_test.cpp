// The feedback board and the about page against the real tessaly-server:
// posts with their badges and votes, vote toggling (also when the server
// refuses), posting, and the about text or what is said in its place.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "LocalServer.h"
#include "ScreenShots.h"
#include "WaitUntil.h"
#include "app/backend/BackendService.h"
#include "ui/pages/AboutInfoScreen.h"
#include "ui/pages/FeedbackScreen.h"
#include "ui/pages/PageStack.h"
#include "ui/shell/DarkTheme.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

// The default limit is generous because the conditions depend on a separate server process; a
// condition that is met early ends the wait early.
bool waitUntil(const std::function<bool()>& condition, int ms = 30000) {
  return test::waitUntil(condition, ms);
}

// Each test gets its own server with three accounts. Posts and votes that a test needs beforehand
// go in through backend clients, past the screens, so the board has to read them from the server.
class CommunityPages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* user : {"alice", "bob", "carol"})
      server.run({"user", "add", QStringLiteral("%1@example.test").arg(user)}, "long enough\n");
    // The key is read before the server starts and is then shared by all clients of the test.
    anonKey = server.run({"anon-key"});
    server.start();
  }

  // A backend client signed in as `user`.
  std::unique_ptr<BackendService> signedIn(const QString& user) {
    auto backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, QString());
    const auto session = QCoro::waitFor(backend->signInWithPassword(user + "@example.test", "long enough"));
    // An EXPECT is used because the helper returns a value; googletest's ASSERT macros work only
    // in functions returning void.
    EXPECT_TRUE(session.ok());
    return backend;
  }
  QString addPost(BackendService& backend, const QString& title, const QString& category) {
    const QString table = "feedback_posts";
    const Json row = {{"user_id", backend.currentSession()->userId.toStdString()},
                      {"title", title.toStdString()},
                      {"description", "As seen on the take of Tuesday."},
                      {"category", category.toStdString()}};
    EXPECT_TRUE(QCoro::waitFor(backend.insert(table, row)).ok());
    // The new post's id is read back by its title, so titles must be unique within a test.
    TableQuery query;
    query.equals = {{"title", title}};
    return QString::fromStdString(QCoro::waitFor(backend.select(table, query)).value()[0]["id"]);
  }
  // The vote goes straight to the table under the client's own user id, so a board that is already
  // open does not learn of it.
  void vote(BackendService& backend, const QString& postId) {
    const QString table = "feedback_votes";
    const Json row = {{"post_id", postId.toStdString()},
                      {"user_id", backend.currentSession()->userId.toStdString()}};
    ASSERT_TRUE(QCoro::waitFor(backend.insert(table, row)).ok());
  }
  // Returns null when the board has no card for the post. The tests look a card up again for each
  // check instead of keeping a pointer across a refresh.
  static FeedbackCard* cardOf(FeedbackScreen& screen, const QString& postId) {
    for (FeedbackCard* card : screen.cards())
      if (card->postId() == postId) return card;
    return nullptr;
  }
  // A missing card gives −1, which no real count equals, so the function can be polled while the
  // board is being read again.
  static int shownVotes(FeedbackScreen& screen, const QString& postId) {
    FeedbackCard* card = cardOf(screen, postId);
    return card ? card->voteCount()->text().toInt() : -1;
  }
  static void reread(FeedbackScreen& screen) {
    // Votes still on their way are waited for first; otherwise the refresh could read a count from
    // before they arrived.
    ASSERT_TRUE(waitUntil([&] { return !screen.board().isSendingVotes(); }));
    screen.refreshAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !screen.board().isLoading(); }));
  }

  test::LocalServer server;
  QString anonKey;
};

TEST_F(CommunityPages, TheBoardShowsBadgesAndVotesAndRestoresTheServersCountWhenAVoteFails) {
  // The theme is applied only when screenshots are wanted, as the checks themselves do not depend
  // on colours.
  if (!qEnvironmentVariableIsEmpty("TESSALY_SHOTS_DIR")) applyDarkTheme(*qApp);
  auto alice = signedIn("alice");
  auto bob = signedIn("bob");
  auto carol = signedIn("carol");
  // The order of these two calls matters: the bug is posted first, so the feature has to head the
  // list.
  const QString bug = addPost(*alice, "Playhead jumps after a loop", "bug");
  const QString feature = addPost(*bob, "Export MIDI per stem", "feature");
  server.run({"feedback", "status", bug, "in_progress"});
  vote(*alice, bug);

  PageStack window;
  window.resize(900, 700);
  window.show();
  auto page = std::make_unique<FeedbackScreen>(*bob);
  // The reference is taken before ownership moves to the page stack. It stays valid because the
  // screen itself does not move.
  FeedbackScreen& screen = *page;
  window.pushPage(std::move(page));
  ASSERT_TRUE(waitUntil([&] { return !screen.board().isLoading(); }));

  // Newest first; the category badge always, the status badge unless open.
  ASSERT_EQ(screen.cards().size(), 2);
  EXPECT_EQ(screen.cards()[0]->postId(), feature);
  EXPECT_EQ(screen.cards()[0]->categoryBadge()->text(), "FEATURE");
  EXPECT_EQ(screen.cards()[0]->statusBadge(), nullptr);
  EXPECT_EQ(cardOf(screen, bug)->categoryBadge()->text(), "BUG");
  ASSERT_NE(cardOf(screen, bug)->statusBadge(), nullptr);
  EXPECT_EQ(cardOf(screen, bug)->statusBadge()->text(), "IN PROGRESS");
  EXPECT_EQ(shownVotes(screen, bug), 1);

  // Two quick clicks: up at once, back at once, and the server agrees.
  QTest::mouseClick(cardOf(screen, bug)->voteButton(), Qt::LeftButton);
  // The count rises as soon as the button is clicked, before the server can have answered.
  EXPECT_EQ(shownVotes(screen, bug), 2);
  EXPECT_TRUE(cardOf(screen, bug)->voted());
  test::leaveShot(&window, "feedback-board");
  QTest::mouseClick(cardOf(screen, bug)->voteButton(), Qt::LeftButton);
  EXPECT_EQ(shownVotes(screen, bug), 1);
  reread(screen);
  EXPECT_EQ(shownVotes(screen, bug), 1);
  EXPECT_FALSE(cardOf(screen, bug)->voted());

  // Bob voted elsewhere and Carol voted meanwhile: the board's vote is
  // refused as a second one, and the re-read shows the server's count.
  vote(*bob, bug);
  vote(*carol, bug);
  QTest::mouseClick(cardOf(screen, bug)->voteButton(), Qt::LeftButton);
  EXPECT_EQ(shownVotes(screen, bug), 2);
  // The server holds three votes, from Alice, Bob and Carol. The board went from its outdated 1 to
  // 2 on the click and reaches 3 only through the re-read after the refusal.
  ASSERT_TRUE(waitUntil([&] { return shownVotes(screen, bug) == 3; }));
  // The vote Bob cast elsewhere counts as his, so the button stays marked although this click was
  // refused.
  EXPECT_TRUE(cardOf(screen, bug)->voted());
}

TEST_F(CommunityPages, PostingNeedsATitleAndTheNewPostShowsOnTheBoard) {
  auto alice = signedIn("alice");
  FeedbackScreen screen(*alice);
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(waitUntil([&] { return !screen.board().isLoading(); }));
  EXPECT_EQ(screen.emptyText(), "No feedback yet. Be the first!");

  // The guarded pointer turns null when the dialog is deleted, which is how its closing is noticed
  // below.
  QPointer<SubmitFeedbackDialog> dialog = screen._showAddPostDialog();
  // A title of spaces counts as empty: nothing is sent and the dialog stays open for a correction.
  dialog->titleField()->setText("   ");
  QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
  EXPECT_FALSE(dialog->isSubmitting());
  EXPECT_TRUE(dialog->isVisible());

  // The category is chosen by its stored value, so neither its label nor its position in the list
  // matters.
  dialog->categoryBox()->setCurrentIndex(dialog->categoryBox()->findData("bug"));
  dialog->titleField()->setText("  Meter freezes on pause ");
  dialog->descriptionField()->setPlainText("The vocals meter keeps its last level.\n");
  QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog->isSubmitting());
  EXPECT_FALSE(dialog->submitButton()->isEnabled());
  // Both have to happen: the dialog goes away after a successful post, and the board reads its
  // list again without being told to.
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull() && screen.cards().size() == 1; }));
  FeedbackCard* card = screen.cards()[0];
  EXPECT_EQ(card->categoryBadge()->text(), "BUG");
  EXPECT_EQ(card->findChild<QLabel*>("postTitle")->text(), "Meter freezes on pause");
  EXPECT_EQ(card->voteCount()->text(), "0");
}

TEST_F(CommunityPages, TheAboutPageShowsTheStoredTextOrSaysWhyNot) {
  // This client never signs in, so the about text has to be readable with the anonymous key alone.
  BackendService anon(QUrl(server.url()), anonKey, QString());
  struct Case {
    const char* stored;  // nullptr: no row
    const char* shown;
  };
  // The order counts, because the cases share one server: the missing row comes first, and each
  // later case overwrites the text under the same key. A stored but empty text gets its own
  // message, different from the one for a missing row.
  const Case cases[] = {
      {nullptr, "Failed to load content."},
      {"", "No information available."},
      {"Tessaly is made for singers.\nWrite to us.", "Tessaly is made for singers.\nWrite to us."},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      QFile text(server.file("about.txt"));
      ASSERT_TRUE(text.open(QIODevice::WriteOnly));
      text.write(c.stored);
      text.close();
      server.run({"content", "set", "about_me", server.file("about.txt")});
    }
    AboutInfoScreen page(anon, "about_me", "About Tessaly");
    EXPECT_EQ(page.windowTitle(), "About Tessaly");
    ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    EXPECT_EQ(page.shownText(), c.shown);
  }
}

}  // namespace
}  // namespace tessaly

#endif
