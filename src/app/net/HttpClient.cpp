#include "app/net/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace tessaly {

QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager& network, QByteArray verb,
                                          QNetworkRequest request, QByteArray body,
                                          std::optional<std::chrono::milliseconds> timeout) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
  QTimer guard;
  bool timedOut = false;
  if (timeout) {
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, reply, [&timedOut, reply] {
      timedOut = true;
      reply->abort();
    });
    guard.start(*timeout);
  }
  co_await reply;
  guard.stop();

  HttpResponse response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && !timedOut) {
    response.status = status.toInt();
    response.body = reply->readAll();
    response.location = reply->rawHeader("Location");
  } else {
    response.networkError = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
  }
  reply->deleteLater();
  co_return response;
}

}  // namespace tessaly
