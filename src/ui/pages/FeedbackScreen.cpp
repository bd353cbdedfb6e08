/*
 * Shows the feedback posts as cards with vote buttons, plus a floating button that opens the
 * posting dialog. FeedbackBoard holds the posts: the screen asks it to fetch them or to toggle a
 * vote, the dialog asks it to submit, and its changed signal makes rebuild() replace the cards
 * from the current posts. A card does not update itself on a click; it only reports its post id
 * and the vote state it was built with.
 */
#include "ui/pages/FeedbackScreen.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/community/FeedbackRules.h"
#include "ui/shell/BusySpinner.h"
#include "ui/shell/DialogFrame.h"
#include "ui/shell/LineIcons.h"

namespace tessaly {
namespace {

const QColor kBlueAccent(0x44, 0x8A, 0xFF);
const QColor kRedAccent(0xFF, 0x52, 0x52);
const QColor kTeal(0x00, 0x96, 0x88);
const QColor kGrey(0x9E, 0x9E, 0x9E);
constexpr int kCardGap = 12;

// A small capitalised label in `color` on the same colour at 10 %.
QLabel* badge(const QString& text, const QColor& color, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Alpha 26 of 255 is about 10 %. Each arg() call fills the lowest marker left, so name, red,
  // green and blue must stay in the order of %1 to %4.
  label->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 26); border-radius: 4px; "
                                      "padding: 2px 6px; font-size: 10px; font-weight: bold;")
                           .arg(color.name())
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue()));
  return label;
}

// A missing key or a value of another type, such as null or a number, gives an empty string, so an
// incomplete post still yields a card.
QString textOf(const Json& post, const char* key) {
  const auto value = post.find(key);
  return value != post.end() && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                   : QString();
}

}  // namespace

// --- card

FeedbackCard::FeedbackCard(const Json& post, const QString& userId, QWidget* parent) : QFrame(parent) {
  postId_ = textOf(post, "id");
  // With no user id there is no vote of the reader's own to look for, so hasVoted() is not asked
  // about an empty id.
  voted_ = !userId.isEmpty() && hasVoted(post, userId.toStdString());
  setObjectName(QStringLiteral("feedbackCard"));
  setStyleSheet(QStringLiteral("#feedbackCard { background: #1E1E1E; border-radius: 12px; }"));
  // As tall as its text at the board's width, no taller.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(16);

  auto* votes = new QVBoxLayout;
  votes->setSpacing(2);
  voteButton_ = new QToolButton;
  voteButton_->setObjectName(QStringLiteral("voteButton"));
  voteButton_->setIcon(upArrowIcon(voted_ ? kBlueAccent : kGrey));
  voteButton_->setIconSize({24, 24});
  voteButton_->setAutoRaise(true);
  voteButton_->setToolTip(voted_ ? QStringLiteral("Remove your vote") : QStringLiteral("Vote for this"));
  // Reports the vote as it stood before the click: true goes with the button that offers to remove
  // it.
  connect(voteButton_, &QToolButton::clicked, this, [this] { emit voteClicked(postId_, voted_); });
  voteCount_ = new QLabel(QString::number(tessaly::voteCount(post)));
  voteCount_->setObjectName(QStringLiteral("voteCount"));
  voteCount_->setAlignment(Qt::AlignCenter);
  voteCount_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;") +
                            (voted_ ? QStringLiteral(" color: %1;").arg(kBlueAccent.name()) : QString()));
  votes->addWidget(voteButton_, 0, Qt::AlignHCenter);
  votes->addWidget(voteCount_, 0, Qt::AlignHCenter);
  votes->addStretch();
  row->addLayout(votes);

  auto* content = new QVBoxLayout;
  content->setSpacing(6);
  auto* badges = new QHBoxLayout;
  badges->setSpacing(6);
  categoryBadge_ = isBugReport(post)
                       ? badge(QStringLiteral("BUG"), kRedAccent, QStringLiteral("categoryBadge"))
                       : badge(QStringLiteral("FEATURE"), kTeal, QStringLiteral("categoryBadge"));
  badges->addWidget(categoryBadge_);
  // An empty status text means no badge, and the row then holds the category alone.
  if (const std::string status = statusBadgeText(post); !status.empty()) {
    statusBadge_ = badge(QString::fromStdString(status), kGrey, QStringLiteral("statusBadge"));
    badges->addWidget(statusBadge_);
  }
  badges->addStretch();
  content->addLayout(badges);
  auto* title = new QLabel(textOf(post, "title"));
  title->setObjectName(QStringLiteral("postTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
  content->addWidget(title);
  // Rich text is used for the line height, so the post's text is escaped to keep its "<" and "&"
  // literal; pre-wrap preserves its line breaks.
  auto* description =
      new QLabel(QStringLiteral("<div style=\"line-height: 140%; white-space: pre-wrap;\">%1</div>")
                     .arg(textOf(post, "description").toHtmlEscaped()));
  description->setObjectName(QStringLiteral("postDescription"));
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(kGrey.name()));
  content->addWidget(description);
  content->addStretch();
  row->addLayout(content, 1);
}

// --- posting dialog

SubmitFeedbackDialog::SubmitFeedbackDialog(FeedbackBoard& board, QWidget* parent)
    : QDialog(parent), board_(board) {
  setWindowTitle(QStringLiteral("Submit Feedback"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  category_ = new QComboBox;
  // The second argument is the item's data: submit() sends "feature" or "bug", not the label on
  // show.
  category_->addItem(QStringLiteral("Feature Request"), QStringLiteral("feature"));
  category_->addItem(QStringLiteral("Bug Report"), QStringLiteral("bug"));
  title_ = new QLineEdit;
  title_->setPlaceholderText(QStringLiteral("Title"));
  description_ = new QPlainTextEdit;
  description_->setPlaceholderText(QStringLiteral("Description"));
  // Three lines of text.
  const int lines = 3;
  // With a line spacing of 16 and a document margin of 4 this gives 16 * 3 + 2 * 4 + 8 = 64
  // pixels; longer text scrolls.
  description_->setFixedHeight(description_->fontMetrics().lineSpacing() * lines +
                               2 * static_cast<int>(description_->document()->documentMargin()) + 8);
  layout->addWidget(category_);
  layout->addWidget(title_);
  layout->addWidget(description_);

  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  submit_ = new QPushButton(QStringLiteral("Submit"));
  // A child of the button but in no layout, so setSubmitting() places it by hand.
  spinner_ = new BusySpinner(submit_, 16);
  spinner_->hide();
  // A push button in a dialog is auto-default and would take Enter while focused; with that off,
  // Enter stays with Submit.
  cancel->setAutoDefault(false);
  submit_->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(submit_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
  frameDialog(this, layout);
}

// Switches between input and waiting: the flag blocks a second submit(), and the button's text
// gives way to the spinner. The position is in the button's own coordinates; a 16 pixel spinner in
// a 100 pixel wide button goes to x = (100 - 16) / 2 = 42.
void SubmitFeedbackDialog::setSubmitting(bool submitting) {
  isSubmitting_ = submitting;
  submit_->setEnabled(!submitting);
  submit_->setText(submitting ? QString() : QStringLiteral("Submit"));
  spinner_->move((submit_->width() - spinner_->width()) / 2, (submit_->height() - spinner_->height()) / 2);
  spinner_->setVisible(submitting);
}

QCoro::Task<> SubmitFeedbackDialog::submit() {
  // A title of spaces alone counts as empty, and the press is ignored. The trimming serves this
  // test only; the title is sent as typed.
  if (isSubmitting_ || title_->text().trimmed().isEmpty()) co_return;
  setSubmitting(true);
  QPointer<SubmitFeedbackDialog> self(this);
  // The inputs are copied into the coroutine's own locals, which stay alive during the wait even
  // if the dialog and its fields do not.
  const QString category = category_->currentData().toString();
  const QString title = title_->text();
  const QString description = description_->toPlainText();
  const bool posted = co_await board_.submitPost(category, title, description);
  // Cancel stays enabled during the wait and the screen's dialogs delete themselves on close, so
  // this one may be gone by now.
  if (!self) co_return;
  // On failure the dialog stays open with what was typed, ready for another try.
  if (posted)
    accept();
  else
    setSubmitting(false);
}

// --- page

FeedbackScreen::FeedbackScreen(BackendService& backend, QWidget* parent) : QWidget(parent), board_(backend) {
  setWindowTitle(QStringLiteral("Community Feedback"));
  refresh_ = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Refresh"), this);
  refresh_->setToolTip(QStringLiteral("Refresh (F5)"));
  refresh_->setShortcut(QKeySequence(Qt::Key_F5));
  // F5 works only while the focus is on this page or one of its children.
  refresh_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(refresh_, &QAction::triggered, this, [this] { board_._fetchFeedbackBoard(); });
  addAction(refresh_);  // the page header shows it

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The order in which pages are added matters, since rebuild() selects them by index: 0 waiting,
  // 1 empty, 2 the cards.
  body_ = new QStackedWidget;
  layout->addWidget(body_);
  auto* waiting = new QWidget;
  (new QVBoxLayout(waiting))->addWidget(new BusySpinner(waiting), 0, Qt::AlignCenter);
  body_->addWidget(waiting);
  empty_ = new QLabel(QStringLiteral("No feedback yet. Be the first!"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 16px;"));
  body_->addWidget(empty_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget;
  cardColumn_ = new QVBoxLayout(list_);
  // Room at the bottom so the last card clears the floating button.
  cardColumn_->setContentsMargins(16, 16, 16, 80);
  cardColumn_->setSpacing(kCardGap);
  scroll->setWidget(list_);
  body_->addWidget(scroll);

  // Belongs to the screen and to no layout, so that it can float over the stack. That is why it
  // needs adjustSize() here, placeNewPostButton() on each resize and raise() after a rebuild.
  newPost_ = new QPushButton(QStringLiteral("+  New Post"), this);
  newPost_->setObjectName(QStringLiteral("newPost"));
  newPost_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; "
                                         "border-radius: 24px; padding: 0 24px; min-height: 48px; }")
                              .arg(kBlueAccent.name()));
  newPost_->adjustSize();
  connect(newPost_, &QPushButton::clicked, this, [this] { _showAddPostDialog(); });

  // Connected before the fetch so that its changes are seen; the direct rebuild() shows the
  // board's present state without waiting for a signal.
  connect(&board_, &FeedbackBoard::changed, this, &FeedbackScreen::rebuild);
  rebuild();
  board_._fetchFeedbackBoard();
}

QList<FeedbackCard*> FeedbackScreen::cards() const {
  return cards_;
}

// Gives an empty string while the spinner or the cards are on show.
QString FeedbackScreen::emptyText() const {
  return body_->currentWidget() == empty_ ? empty_->text() : QString();
}

// open() makes the dialog modal to its window and returns at once. The returned pointer is good
// only until the dialog closes, because it then deletes itself.
SubmitFeedbackDialog* FeedbackScreen::_showAddPostDialog() {
  auto* dialog = new SubmitFeedbackDialog(board_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

// The old cards go in every case, so cards() is empty while the board loads. takeAt() also removes
// the trailing stretch, which is added again after the new cards.
void FeedbackScreen::rebuild() {
  while (QLayoutItem* item = cardColumn_->takeAt(0)) {
    if (QWidget* card = item->widget()) {
      card->hide();
      card->deleteLater();  // its click may be what got us here
    }
    delete item;
  }
  cards_.clear();
  const Json& posts = board_.posts();
  if (board_.isLoading()) {
    body_->setCurrentIndex(0);
  } else if (posts.empty()) {
    body_->setCurrentIndex(1);
  } else {
    const QString userId = board_.currentUserId();
    for (const Json& post : posts) {
      auto* card = new FeedbackCard(post, userId, list_);
      connect(card, &FeedbackCard::voteClicked, this,
              [this](const QString& postId, bool voted) { board_._toggleVote(postId, voted); });
      cardColumn_->addWidget(card);
      cards_.append(card);
    }
    cardColumn_->addStretch();
    body_->setCurrentIndex(2);
  }
  newPost_->raise();
}

void FeedbackScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeNewPostButton();
}

// Keeps 24 pixels from the right and bottom edges: on an 800 by 600 page a 140 by 48 button goes
// to x = 636, y = 528. Such a button reaches 72 pixels up, within the 80 pixel bottom margin of
// the card column; a taller one would need a larger margin.
void FeedbackScreen::placeNewPostButton() {
  newPost_->move(width() - newPost_->width() - 24, height() - newPost_->height() - 24);
}

}  // namespace tessaly
