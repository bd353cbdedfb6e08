/*
 * Sends AutoML status reads and actions to the server. Both take their address and identity
 * headers from `requestFor` and hand the HTTP response back as it came, for the caller to judge.
 */
#include "app/api/AutomlApi.h"

#include <QUrl>

namespace tessaly {

AutomlApi::AutomlApi(QString apiBaseUrl, QString userEmail, std::function<QString()> accessToken,
                     QObject* parent)
    : QObject(parent),
      apiBaseUrl_(std::move(apiBaseUrl)),
      userEmail_(std::move(userEmail)),
      accessToken_(std::move(accessToken)) {}

AutomlApi::~AutomlApi() {
  // Done in the destructor's body because `network_` still exists there; members are destroyed
  // after it.
  abortPendingReplies(network_);
}

QNetworkRequest AutomlApi::requestFor(const QString& path) const {
  QNetworkRequest request(QUrl(apiBaseUrl_ + path));
  request.setRawHeader("x-user-email", userEmail_.toUtf8());
  // The token is asked for on each request, so a renewed one is used at once. Without a callback
  // or with an empty token the header is left out.
  const QString token = accessToken_ ? accessToken_() : QString();
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  return request;
}

QCoro::Task<HttpResponse> AutomlApi::fetchStatus() {
  QNetworkRequest request = requestFor(QStringLiteral("/automl/status"));
  auto response = co_await sendHttpRequest(network_, "GET", std::move(request));
  co_return response;
}

QCoro::Task<HttpResponse> AutomlApi::triggerAction(QString action) {
  QNetworkRequest request = requestFor(QStringLiteral("/automl/") + action);
  auto response = co_await sendHttpRequest(network_, "POST", std::move(request));
  co_return response;
}

}  // namespace tessaly
