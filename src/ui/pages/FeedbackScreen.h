#pragma once
// "Community Feedback": the board of bug reports and feature requests with
// their votes, newest first. A refresh button in the page header (and F5)
// reads the board again; "New Post" opens the "Submit Feedback" dialog.
// A page of the window's page stack. UI thread only.

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/community/FeedbackBoard.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaly {

class BusySpinner;

// One post: the vote column at the left, then the badges, the title and
// the description.
class FeedbackCard : public QFrame {
  Q_OBJECT
 public:
  FeedbackCard(const Json& post, const QString& userId, QWidget* parent = nullptr);

  const QString& postId() const { return postId_; }
  bool voted() const { return voted_; }
  QToolButton* voteButton() const { return voteButton_; }
  QLabel* voteCount() const { return voteCount_; }
  // "BUG" or "FEATURE".
  QLabel* categoryBadge() const { return categoryBadge_; }
  // The status badge; null for an open post.
  QLabel* statusBadge() const { return statusBadge_; }

 signals:
  void voteClicked(const QString& postId, bool voted);

 private:
  QString postId_;
  bool voted_ = false;
  QToolButton* voteButton_;
  QLabel* voteCount_;
  QLabel* categoryBadge_;
  QLabel* statusBadge_ = nullptr;
};

// "Submit Feedback": category, title and description. "Submit" does nothing
// while the title is blank; while the post is sent it shows a small progress
// circle and cannot be pressed again. The dialog closes once the post is in.
class SubmitFeedbackDialog : public QDialog {
  Q_OBJECT
 public:
  SubmitFeedbackDialog(FeedbackBoard& board, QWidget* parent = nullptr);

  QComboBox* categoryBox() const { return category_; }
  QLineEdit* titleField() const { return title_; }
  QPlainTextEdit* descriptionField() const { return description_; }
  QPushButton* submitButton() const { return submit_; }
  bool isSubmitting() const { return isSubmitting_; }

  QCoro::Task<> submit();

 private:
  void setSubmitting(bool submitting);

  FeedbackBoard& board_;
  QComboBox* category_;
  QLineEdit* title_;
  QPlainTextEdit* description_;
  QPushButton* submit_;
  BusySpinner* spinner_;
  bool isSubmitting_ = false;
};

class FeedbackScreen : public QWidget {
  Q_OBJECT
 public:
  // Reads the board at once.
  explicit FeedbackScreen(BackendService& backend, QWidget* parent = nullptr);

  FeedbackBoard& board() { return board_; }
  QAction* refreshAction() const { return refresh_; }
  QPushButton* newPostButton() const { return newPost_; }
  QList<FeedbackCard*> cards() const;
  // The text shown for an empty board, while it is shown; else empty.
  QString emptyText() const;

  // Opens the posting dialog (non-modal, owned by this page) and returns it.
  SubmitFeedbackDialog* _showAddPostDialog();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void placeNewPostButton();

  FeedbackBoard board_;
  QAction* refresh_;
  QStackedWidget* body_;
  QWidget* list_;
  QVBoxLayout* cardColumn_;
  QList<FeedbackCard*> cards_;  // those on show, newest post first
  QLabel* empty_;
  QPushButton* newPost_;
};

}  // namespace tessaly
