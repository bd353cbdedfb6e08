#pragma once
// The feedback board's page state and its backend calls: the posts as read
// (each with its embedded votes, newest first), whether a read is running,
// voting and posting. Every failure is printed to the console only; the
// board then shows the list unchanged or as read again.
// UI thread only; emits `changed()` after every change of `posts` or
// `isLoading`.

#include <QObject>
#include <QString>
#include <deque>

#include <qcoro/qcorotask.h>

#include "app/backend/BackendTypes.h"
#include "core/json/Json.h"

namespace tessaly {

class BackendService;

class FeedbackBoard : public QObject {
  Q_OBJECT
 public:
  explicit FeedbackBoard(BackendService& backend, QObject* parent = nullptr);

  const Json& posts() const { return posts_; }
  bool isLoading() const { return isLoading_; }
  // Votes made on the list that have not all reached the backend yet.
  bool isSendingVotes() const { return sendingVotes_; }
  // The signed-in user's id; empty when nobody is signed in.
  QString currentUserId() const;

  // Reads the board; on failure the previous list stays.
  QCoro::Task<> _fetchFeedbackBoard();
  // Adds (or, with `hasVoted`, removes) the current user's vote: first on
  // the list shown, then in the backend; a refused change reads the board
  // again, which puts back what the server holds. Nothing without a user.
  // Votes reach the backend one after another, in the order they were
  // made, so a quick second click never overtakes the first.
  QCoro::Task<> _toggleVote(QString postId, bool hasVoted);
  // Posts {"user_id", "title", "description", "category"} (title and
  // description trimmed), then reads the board again. False when the insert
  // failed; an empty title sends nothing and answers false.
  QCoro::Task<bool> submitPost(QString category, QString title, QString description);

 signals:
  void changed();

 private:
  struct VoteChange {
    QString postId;
    QString userId;
    bool remove = false;
  };
  QCoro::Task<BackendResult<Done>> sendVote(VoteChange change);

  BackendService& backend_;
  Json posts_ = Json::array();
  bool isLoading_ = true;
  std::deque<VoteChange> votesToSend_;
  bool sendingVotes_ = false;
};

}  // namespace tessaly
