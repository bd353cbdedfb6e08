/*
 * Shows a text fetched from the backend on a two-page stack: index 0 holds the spinner, index 1
 * the scrollable label. The constructor builds both pages and then starts load(), which fetches
 * the text, fills the label and switches the page. Nothing awaits the returned task, so load()
 * itself checks that the widget still exists when it resumes.
 */
#include "ui/pages/AboutInfoScreen.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/backend/RemoteLog.h"
#include "ui/shell/BusySpinner.h"

namespace tessaly {

AboutInfoScreen::AboutInfoScreen(BackendService& backend, QString contentKey, QString title, QWidget* parent)
    : QWidget(parent), backend_(backend) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new QStackedWidget;
  layout->addWidget(body_);

  auto* waiting = new QWidget;
  auto* centre = new QVBoxLayout(waiting);
  centre->addWidget(new BusySpinner(waiting), 0, Qt::AlignCenter);
  body_->addWidget(waiting);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  text_ = new QLabel;
  text_->setObjectName(QStringLiteral("aboutText"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setContentsMargins(24, 24, 24, 24);
  scroll->setWidget(text_);
  body_->addWidget(scroll);
  // Comes last because the coroutine starts running at once and later needs text_ and body_.
  load(std::move(contentKey));
}

QCoro::Task<> AboutInfoScreen::load(QString contentKey) {
  QPointer<AboutInfoScreen> alive(this);
  RemoteLog content(backend_);
  const QString text = co_await content.fetchAppContent(contentKey);
  // The page may have been destroyed during the wait, so no member may be touched before this
  // test.
  if (!alive) co_return;
  // Keeps the plain text; only the label gets the escaped copy, in which a "<" appears as typed.
  shownText_ = text.isEmpty() ? QStringLiteral("No information available.") : text;
  // 16 px type at one and a half lines; the text's own line breaks stay.
  text_->setText(
      QStringLiteral("<div style=\"font-size: 16px; line-height: 150%; white-space: pre-wrap;\">%1</div>")
          .arg(shownText_.toHtmlEscaped()));
  isLoading_ = false;
  body_->setCurrentIndex(1);
}

}  // namespace tessaly
