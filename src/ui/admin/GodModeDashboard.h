#pragma once
// The administrator's dashboard of the AI-vocal detector's training: the
// training set's counts, the optimisation's trials and best score, the best
// weights, and buttons that start a scan of the training folders, an
// optimisation run and a database backup on the analysis server. Anyone but
// the administrator sees "ACCESS DENIED" (the server refuses them too). The
// status is refreshed every 5 seconds while the page exists.
//
// A page of its own: its window title is the page title; the page stack that
// shows it supplies the way back. UI thread only.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/json/Json.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace tessaly {

struct AppSettings;
class AutomlApi;
class BackendService;
class MessageBar;

class GodModeDashboard : public QWidget {
  Q_OBJECT
 public:
  struct Config {
    QString apiBaseUrl;
    QString adminEmail;  // the installation's setting
    QString userEmail;   // the signed-in user, "" when nobody is
    std::function<QString()> accessToken;
  };
  static constexpr int kStatusIntervalMs = 5000;

  explicit GodModeDashboard(Config config, QWidget* parent = nullptr);
  ~GodModeDashboard() override;

  QCoro::Task<> _fetchStatus();
  QCoro::Task<> _triggerAction(QString action);

  bool accessDenied() const { return denied_; }
  bool isLoading() const { return isLoading_; }
  const Json& status() const { return status_; }
  // The figure shown above `caption` ("AI Tracks", "Best F1 Score"…).
  QString figure(const QString& caption) const;
  QString weightsText() const;
  bool weightsShown() const;
  QPushButton* ingestButton() const { return ingestButton_; }
  QPushButton* optimizeButton() const { return optimizeButton_; }
  QToolButton* backupButton() const { return backupButton_; }
  MessageBar& messageBar() const { return *messages_; }
  const QTimer& statusTimer() const { return statusTimer_; }

 signals:
  void statusShown();  // after each status taken in

 private:
  QWidget* buildDenied();
  QWidget* buildContent();
  QWidget* _buildStatColumn(const QString& caption, const QColor& color);
  void showStatus();

  Config config_;
  AutomlApi* api_;
  bool denied_;
  bool isLoading_ = true;
  Json status_ = Json::object();
  QTimer statusTimer_;
  QStackedLayout* pages_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* contentPage_ = nullptr;
  QPushButton* ingestButton_ = nullptr;
  QPushButton* optimizeButton_ = nullptr;
  QToolButton* backupButton_ = nullptr;
  QWidget* weightsCard_ = nullptr;
  QPlainTextEdit* weightsView_ = nullptr;
  MessageBar* messages_;
};

// The dashboard for whoever is signed in on `backend` now, against the
// analysis server of `settings`.
GodModeDashboard* createGodModeDashboard(BackendService& backend, const AppSettings& settings,
                                         QWidget* parent = nullptr);

}  // namespace tessaly
