#pragma once
// A text page kept in the hosted backend ("About Tessaly" shows the
// "about_me" text): a progress circle while it loads, then the text in a
// scrollable area; "No information available." for an empty text and
// "Failed to load content." when the backend cannot deliver it. A page of
// the window's page stack. UI thread only.

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QStackedWidget;

namespace tessaly {

class BackendService;

class AboutInfoScreen : public QWidget {
  Q_OBJECT
 public:
  // Starts loading the text of `contentKey` at once.
  AboutInfoScreen(BackendService& backend, QString contentKey, QString title, QWidget* parent = nullptr);

  bool isLoading() const { return isLoading_; }
  // The text on show once loaded.
  QString shownText() const { return shownText_; }

 private:
  QCoro::Task<> load(QString contentKey);

  BackendService& backend_;
  QStackedWidget* body_;
  QLabel* text_;
  QString shownText_;
  bool isLoading_ = true;
};

}  // namespace tessaly
