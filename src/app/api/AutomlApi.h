#pragma once
// The administrator's requests to the analysis server's training pipeline
// for the AI-vocal detector: its status and three actions. Every request
// carries the header "x-user-email" and the hosted backend session's access
// token as a bearer token; the server decides by the token alone.
//
// UI thread only. Owns its network manager; ending it ends its exchanges.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/net/HttpClient.h"

namespace tessaly {

class AutomlApi : public QObject {
  Q_OBJECT
 public:
  // `apiBaseUrl` without a trailing slash; `accessToken` answers the current
  // session's token ("" when signed out), asked at each request so that a
  // refreshed token is used.
  AutomlApi(QString apiBaseUrl, QString userEmail, std::function<QString()> accessToken,
            QObject* parent = nullptr);
  ~AutomlApi() override;

  // GET /automl/status.
  QCoro::Task<HttpResponse> fetchStatus();
  // POST /automl/ + `action` ("ingest", "optimize?n_trials=50", "backup"), no body.
  QCoro::Task<HttpResponse> triggerAction(QString action);

 private:
  QNetworkRequest requestFor(const QString& path) const;

  QString apiBaseUrl_;
  QString userEmail_;
  std::function<QString()> accessToken_;
  QNetworkAccessManager network_;
};

}  // namespace tessaly
