/*
 * Holds the board's posts as one JSON value that a read replaces whole and a vote edits in place.
 * A vote changes the list at once and joins a queue; the call that finds no loop running drains
 * the queue through sendVote, while later calls only append. If the backend refused a vote, the
 * list is read again once the queue is empty, and a stored post also leads to a new read. Members
 * are touched after a wait only once a QPointer has shown that the board still exists.
 */
#include "app/community/FeedbackBoard.h"

#include <QDebug>
#include <QPointer>

#include "app/backend/BackendService.h"
#include "app/shell/LogCategories.h"
#include "core/community/FeedbackRules.h"

namespace tessaly {
namespace {

const QString kPosts = QStringLiteral("feedback_posts");
const QString kVotes = QStringLiteral("feedback_votes");

}  // namespace

FeedbackBoard::FeedbackBoard(BackendService& backend, QObject* parent) : QObject(parent), backend_(backend) {}

QString FeedbackBoard::currentUserId() const {
  const auto session = backend_.currentSession();
  return session ? session->userId : QString();
}

QCoro::Task<> FeedbackBoard::_fetchFeedbackBoard() {
  QPointer<FeedbackBoard> alive(this);
  isLoading_ = true;
  emit changed();
  TableQuery query;
  query.columns = QStringLiteral("*, feedback_votes(user_id)");
  query.orderBy = QStringLiteral("created_at");
  query.descending = true;
  query.nullsFirst = false;
  const QString table = kPosts;
  const auto rows = co_await backend_.select(table, query);
  if (!alive) co_return;
  // Only an array ever replaces the list here; an error or an answer of another shape leaves the
  // old one on show.
  if (rows.ok() && rows.value().is_array())
    posts_ = rows.value();
  else
    qCWarning(lcFlows).noquote() << "Error fetching feedback: " +
                                        (rows.ok() ? QStringLiteral("the answer is not a list of posts")
                                                   : rows.error().message);
  isLoading_ = false;
  emit changed();
}

QCoro::Task<> FeedbackBoard::_toggleVote(QString postId, bool hasVoted) {
  const QString userId = currentUserId();
  if (userId.isEmpty()) co_return;
  applyVoteToggle(posts_, postId.toStdString(), userId.toStdString(), hasVoted);
  emit changed();
  // Two quick clicks queue an insert and then a remove. The second call returns just below, and
  // the first call's loop sends both in that order.
  votesToSend_.push_back({postId, userId, hasVoted});
  if (sendingVotes_) co_return;  // the running loop below sends it in turn
  sendingVotes_ = true;
  QPointer<FeedbackBoard> alive(this);
  bool refused = false;
  // The pointer is tested first because the queue is a member and must not be read once the board
  // is gone.
  while (alive && !votesToSend_.empty()) {
    VoteChange next = votesToSend_.front();
    // Removed before the wait, so a refused vote is not sent a second time; the read after the
    // loop corrects the list instead.
    votesToSend_.pop_front();
    const auto result = co_await sendVote(std::move(next));
    if (!result.ok()) {
      qCWarning(lcFlows).noquote() << "Error toggling vote: " + result.error().message;
      refused = true;
    }
  }
  if (!alive) co_return;
  // Nothing waits between the loop's last test and this line, so no vote can join the queue and be
  // left without a sender.
  sendingVotes_ = false;
  if (refused) co_await _fetchFeedbackBoard();
}

QCoro::Task<BackendResult<Done>> FeedbackBoard::sendVote(VoteChange change) {
  const QString table = kVotes;
  if (change.remove) {
    std::vector<std::pair<QString, QString>> match = {{QStringLiteral("post_id"), change.postId},
                                                      {QStringLiteral("user_id"), change.userId}};
    co_return co_await backend_.remove(table, std::move(match));
  }
  Json vote = {{"post_id", change.postId.toStdString()}, {"user_id", change.userId.toStdString()}};
  co_return co_await backend_.insert(table, std::move(vote));
}

QCoro::Task<bool> FeedbackBoard::submitPost(QString category, QString title, QString description) {
  title = title.trimmed();
  if (title.isEmpty()) co_return false;
  QPointer<FeedbackBoard> alive(this);
  const QString userId = currentUserId();
  // Without a user the backend refuses the row, and that is reported below.
  Json row = {{"user_id", userId.isEmpty() ? Json(nullptr) : Json(userId.toStdString())},
              {"title", title.toStdString()},
              {"description", description.trimmed().toStdString()},
              {"category", category.toStdString()}};
  const QString table = kPosts;
  const auto result = co_await backend_.insert(table, std::move(row));
  if (!result.ok()) {
    qCWarning(lcFlows).noquote() << "Error submitting post: " + result.error().message;
    co_return false;
  }
  // The row is stored by now, so the answer is true even if the board is gone or this read fails.
  if (alive) co_await _fetchFeedbackBoard();
  co_return true;
}

}  // namespace tessaly
